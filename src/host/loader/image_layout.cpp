/*
 * Turns the bytes of an image file into a laid-out image and then gives its pages their final
 * access. copy_image places headers and sections, relocate patches absolute addresses for the
 * actual base, and protect_sections closes the pages. The order matters: relocation works on the
 * copied bytes, and writes through MappedImage must be over before the first page is marked.
 * Positions and sizes come from the parsed headers, while the data directories are read from the
 * mapped copy.
 */
#include "host/loader/image_layout.h"

#include <algorithm>
#include <array>

#include "host/loader/load_error.h"

namespace host::loader {
namespace {

void commit_or_throw(SystemOps& ops, Address address, std::uint32_t size) {
  if (!ops.commit(address, size)) {
    throw LoadError(kErrorNotEnoughMemory, "Could not commit memory for the image");
  }
}

// Commits the section's memory before writing to it, since reserved pages can't be touched until
// they are committed.
void copy_section(SystemOps& ops, MappedImage& image, const ByteView& input,
                  const pe::Headers& headers, const pe::Section& section) {
  const Address address = image.base() + section.virtual_address;
  if (section.raw_size > 0) {
    commit_or_throw(ops, address, section.raw_size);
    auto from = input.slice(section.raw_pointer, section.raw_size, "section raw data");
    auto to = image.bytes(section.virtual_address, section.raw_size, "section");
    std::copy(from.begin(), from.end(), to.begin());
  } else if (headers.section_alignment > 0) {
    commit_or_throw(ops, address, headers.section_alignment);
    auto to = image.bytes(section.virtual_address, headers.section_alignment, "section");
    std::fill(to.begin(), to.end(), std::byte{0});
  } else {
    return;  // no raw data and no alignment: the address is not stored either
  }
  // The file offset of the section header serves as an RVA here because copy_image puts the
  // headers at offset 0. It also has to run after that copy, which would otherwise overwrite the
  // stored address.
  image.put_u32(section.header_offset + pe::kSecVirtualSize, address, "section table");
}

// One relocation block at `offset` of the directory; returns its size.
std::uint32_t relocate_block(MappedImage& image, std::uint64_t block, std::uint32_t room,
                             std::uint32_t delta) {
  const std::uint32_t page = image.u32(block, "relocation block");
  const std::uint32_t size = image.u32(block + 4, "relocation block");
  // Tested before the size, so that a terminating block of zeros ends the walk instead of being
  // refused as too short.
  if (page == 0) return 0;
  // A size of at least the header also guarantees that the caller's walk moves forward with each
  // block.
  if (size < pe::kRelocBlockHeader) throw_bad_format("relocation block shorter than its header");
  if (size > room) throw_bad_format("relocation block runs past the relocation directory");
  if ((size - pe::kRelocBlockHeader) % 2 != 0) throw_bad_format("relocation block of odd size");
  for (std::uint32_t at = pe::kRelocBlockHeader; at < size; at += 2) {
    const std::uint16_t entry = image.u16(block + at, "relocation entry");
    // The top four bits are the type and the low twelve an offset into the page: entry 0x3A10 in a
    // block for page 0x2000 is a HIGHLOW fixup at RVA 0x2A10.
    if (entry >> 12 != pe::kRelBasedHighLow) continue;  // ABSOLUTE and the rest: skipped
    const std::uint64_t target = std::uint64_t{page} + (entry & 0x0FFF);
    if (!image.fits(target, 4)) throw_bad_format("relocation target lies outside the image");
    image.put_u32(target, image.u32(target, "relocation target") + delta, "relocation target");
  }
  return size;
}

}  // namespace

void copy_image(SystemOps& ops, MappedImage& image, const ByteView& input,
                const pe::Headers& headers) {
  commit_or_throw(ops, image.base(), headers.size_of_image);
  commit_or_throw(ops, image.base(), headers.size_of_headers);
  // The first e_lfanew + SizeOfHeaders bytes are copied; only as far as the file and the range go.
  const std::uint64_t length = std::min<std::uint64_t>(
      {std::uint64_t{headers.nt_offset} + headers.size_of_headers, input.size(), image.size()});
  // The length is the smallest of the three limits, so neither this slice nor the one of the image
  // can be refused.
  auto from = input.slice(0, length, "headers");
  auto to = image.bytes(0, length, "headers");
  std::copy(from.begin(), from.end(), to.begin());
  // From here on the mapped header no longer holds the preferred base; relocate takes it from
  // `headers`.
  image.put_u32(std::uint64_t{headers.nt_offset} + pe::kOptionalHeader + pe::kOptImageBase,
                image.base(), "optional header");
  for (const pe::Section& section : headers.sections) {
    copy_section(ops, image, input, headers, section);
  }
}

void relocate(MappedImage& image, const pe::Headers& headers) {
  // An image that prefers 0x10000000 but lies at 0x00500000 gets delta 0xF0500000; adding that to
  // 0x10001234 wraps to 0x00501234, so moving down needs no separate case.
  const std::uint32_t delta = image.base() - headers.image_base;  // modulo 2^32, as images expect
  const pe::DataDirectory dir =
      pe::data_directory(image, headers.nt_offset, pe::kDirectoryBaseReloc);
  if (delta == 0 || dir.size == 0) return;
  if (!image.fits(dir.rva, dir.size)) throw_bad_format("relocation directory outside the image");
  // The walk ends at a zero page RVA, and in any case at the end of the directory.
  std::uint32_t offset = 0;
  // relocate_block refuses a block larger than the room left, so offset can't pass dir.size and
  // the subtraction can't wrap. A tail too short for a block header is ignored.
  while (dir.size - offset >= pe::kRelocBlockHeader) {
    const std::uint32_t size =
        relocate_block(image, std::uint64_t{dir.rva} + offset, dir.size - offset, delta);
    if (size == 0) break;
    offset += size;
  }
}

// The flags form a three-bit index: execute counts 4, read 2, write 1. Read with execute gives 6,
// kPageExecuteRead; write without read gives 1, kPageWriteCopy. The order of the table must match
// these weights.
std::uint32_t section_protection(std::uint32_t flags) {
  static constexpr std::array<std::uint32_t, 8> kByAccess = {
      kPageNoAccess, kPageWriteCopy,        kPageReadOnly,    kPageReadWrite,
      kPageExecute,  kPageExecuteWriteCopy, kPageExecuteRead, kPageExecuteReadWrite};
  const unsigned index = ((flags & pe::kScnExecute) ? 4 : 0) + ((flags & pe::kScnRead) ? 2 : 0) +
                         ((flags & pe::kScnWrite) ? 1 : 0);
  std::uint32_t protection = kByAccess[index];
  if (flags & pe::kScnNotCached) protection |= kPageNoCache;
  return protection;
}

namespace {

// The length protected for a section: its raw data, or for a section without raw data that
// qualifies, its whole committed extent (one SectionAlignment or its virtual size, the larger).
std::uint32_t protected_length(const pe::Section& s, const pe::Headers& h) {
  // A result of 0 tells protect_sections to leave the section as it was committed. For a section
  // without raw data the initialized-data flag decides first; the uninitialized one counts only
  // when that is clear.
  if (s.raw_size > 0) return s.raw_size;
  const bool qualifies =
      (s.flags & pe::kScnInitializedData)
          ? h.size_of_initialized_data != 0
          : (s.flags & pe::kScnUninitializedData) && h.size_of_uninitialized_data != 0;
  if (!qualifies) return 0;
  return static_cast<std::uint32_t>(pe::section_extent(s, h.section_alignment));
}

// The no-cache bit is a modifier and is masked off before comparing. Execute-only pages count as
// unreadable, just like those without access.
bool readable(std::uint32_t protection) {
  const std::uint32_t access = protection & ~kPageNoCache;
  return access != kPageNoAccess && access != kPageExecute;
}

}  // namespace

// Must come after relocation and import linking, which still write to the sections. Protection
// works on whole pages, so where two sections share a page the later one in the table decides.
void protect_sections(SystemOps& ops, MappedImage& image, const pe::Headers& headers) {
  const std::uint32_t page = ops.page_size();
  for (const pe::Section& s : headers.sections) {
    const Address address = image.base() + s.virtual_address;
    // Discardable contents such as relocation data have served their purpose by now, so the pages
    // are given up instead of protected.
    if (s.flags & pe::kScnDiscardable) {
      ops.decommit(address, s.raw_size);
      image.mark_decommitted(s.virtual_address, s.raw_size, page);
      continue;
    }
    const std::uint32_t length = protected_length(s, headers);
    if (length == 0) continue;  // stays read-write
    const std::uint32_t protection = section_protection(s.flags);
    ops.protect(address, length, protection);
    // Keeps the image's own record in step with the system, so that a later export lookup in such
    // a page throws instead of faulting.
    image.mark_protected(s.virtual_address, length, page, readable(protection));
  }
}

}  // namespace host::loader
