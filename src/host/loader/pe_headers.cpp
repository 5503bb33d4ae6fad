/*
 * Turns the raw bytes of a PE32 image into a Headers value, or throws at the first fault found.
 * read_headers works outward from the DOS header to the NT headers and the section table, with
 * each bounds check coming before the reads that rely on it. The sections are then tested one by
 * one against the file, SizeOfImage and the headers, and finally against each other. Those tests
 * share section_extent, so they agree on how much room a section takes. data_directory works on
 * the mapped image instead.
 */
#include "host/loader/pe_headers.h"

#include <algorithm>
#include <string>

#include "host/loader/load_error.h"

namespace host::loader::pe {
namespace {

std::string section_name(std::size_t index) {
  std::string text("section ");
  text.append(std::to_string(index));
  return text;
}

// Refuses a section whose raw data or mapped extent lies outside what it may use.
void check_section(const Section& section, std::size_t index, const Headers& headers,
                   std::uint64_t input_size) {
  // Summed in 64 bits: pointer 0xFFFFFF00 plus size 0x200 would wrap to 0x100 in 32 bits and pass
  // the test.
  const std::uint64_t raw_end = std::uint64_t{section.raw_pointer} + section.raw_size;
  if (section.raw_size > 0 && raw_end > input_size) {
    throw_bad_format(section_name(index).append(": raw data runs past the end of the file"));
  }
  const std::uint64_t end =
      section.virtual_address + section_extent(section, headers.section_alignment);
  if (end > headers.size_of_image) {
    throw_bad_format(section_name(index).append(": virtual range leaves SizeOfImage"));
  }
  // The second condition lets an empty section through; its extent is 0 only when virtual size,
  // raw size and SectionAlignment are all 0.
  if (section.virtual_address < headers.size_of_headers && end > section.virtual_address) {
    throw_bad_format(section_name(index).append(": virtual range overlaps the headers"));
  }
}

// Refuses sections whose mapped extents overlap.
void check_overlaps(const Headers& headers) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const Section& s : headers.sections) {
    const std::uint64_t extent = section_extent(s, headers.section_alignment);
    if (extent > 0) ranges.emplace_back(s.virtual_address, s.virtual_address + extent);
  }
  // Once sorted by start address, comparing neighbours is enough. Ranges are half-open, so
  // 0x1000-0x2000 followed by 0x2000-0x3000 is accepted.
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) throw_bad_format("sections overlap");
  }
}

std::vector<Section> read_section_table(const ByteView& image, std::uint64_t table,
                                        std::uint32_t count) {
  std::vector<Section> sections;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = table + std::uint64_t{i} * kSectionHeaderSize;
    Section s;
    // The cast loses nothing, because read_headers has already checked that the table ends within
    // SizeOfHeaders, a 32-bit value.
    s.header_offset = static_cast<std::uint32_t>(at);
    s.virtual_size = image.u32(at + kSecVirtualSize, "section table");
    s.virtual_address = image.u32(at + kSecVirtualAddress, "section table");
    s.raw_size = image.u32(at + kSecSizeOfRawData, "section table");
    s.raw_pointer = image.u32(at + kSecPointerToRawData, "section table");
    s.flags = image.u32(at + kSecCharacteristics, "section table");
    sections.push_back(s);
  }
  return sections;
}

}  // namespace

std::uint64_t section_extent(const Section& section, std::uint32_t section_alignment) {
  // With an alignment of 0x1000, virtual size 0x1800 and raw size 0x2000 give 0x2000, while
  // virtual size 0x10 without raw data gives 0x1000.
  const std::uint32_t written = section.raw_size > 0 ? section.raw_size : section_alignment;
  return std::max(section.virtual_size, written);
}

Headers read_headers(const ByteView& image) {
  if (!image.fits(0, kDosHeaderSize)) throw_bad_format("DOS header cut short");
  if (image.u16(0, "DOS header") != kDosMagic) throw_bad_format("no MZ signature");
  Headers h;
  h.nt_offset = image.u32(kDosNewHeader, "DOS header");
  // Held in 64 bits so that adding header offsets to a huge e_lfanew can't wrap back into the
  // file.
  const std::uint64_t nt = h.nt_offset;
  if (!image.fits(nt, 4)) throw_bad_format("PE signature lies past the end of the file");
  if (image.u32(nt, "PE signature") != kNtSignature) throw_bad_format("no PE signature");
  if (!image.fits(nt, kOptionalHeader)) throw_bad_format("file header cut short");
  const std::uint32_t optional_size = image.u16(nt + kSizeOfOptionalHeader, "file header");
  // Only PE32 images with the full optional header (all 16 data directories) are accepted.
  if (optional_size < kOptFullSize) throw_bad_format("optional header too small for PE32");
  const std::uint64_t opt = nt + kOptionalHeader;
  if (!image.fits(opt, optional_size)) throw_bad_format("optional header cut short");
  if (image.u16(opt + kOptMagic, "optional header") != kPe32Magic) {
    throw_bad_format("optional header is not PE32 (magic 0x10b)");
  }
  h.image_base = image.u32(opt + kOptImageBase, "optional header");
  h.section_alignment = image.u32(opt + kOptSectionAlignment, "optional header");
  h.size_of_image = image.u32(opt + kOptSizeOfImage, "optional header");
  h.size_of_headers = image.u32(opt + kOptSizeOfHeaders, "optional header");
  h.entry_point = image.u32(opt + kOptAddressOfEntryPoint, "optional header");
  h.size_of_initialized_data = image.u32(opt + kOptSizeOfInitializedData, "optional header");
  h.size_of_uninitialized_data = image.u32(opt + kOptSizeOfUninitializedData, "optional header");

  const std::uint32_t count = image.u16(nt + kNumberOfSections, "file header");
  // The table follows the optional header's declared size, which may exceed 224. With e_lfanew
  // 0x80 and size 224, it starts at 0x178, and three sections end at 0x1F0.
  const std::uint64_t table = opt + optional_size;
  const std::uint64_t table_end = table + std::uint64_t{count} * kSectionHeaderSize;
  // Together with the next check, this proves that the whole table lies in the input before
  // read_section_table reads it.
  if (table_end > h.size_of_headers) throw_bad_format("section table lies past SizeOfHeaders");
  if (h.size_of_headers > image.size()) throw_bad_format("headers run past the end of the file");
  if (h.size_of_headers > h.size_of_image) throw_bad_format("SizeOfHeaders exceeds SizeOfImage");
  // An entry point of 0 passes, since SizeOfImage can't be 0 here: it is at least SizeOfHeaders,
  // which covers the table's end.
  if (h.entry_point >= h.size_of_image) throw_bad_format("entry point lies outside the image");
  h.sections = read_section_table(image, table, count);
  for (std::size_t i = 0; i < h.sections.size(); ++i) {
    check_section(h.sections[i], i, h, image.size());
  }
  check_overlaps(h);
  return h;
}

DataDirectory data_directory(const MappedImage& image, std::uint32_t nt_offset,
                             std::uint32_t index) {
  // Entries are 8 bytes, RVA then size, so the import directory (index 1) is at nt_offset + 24 +
  // 96 + 8 = nt_offset + 128. The index must stay below 16, the number of entries read_headers
  // made sure of.
  const std::uint64_t at =
      std::uint64_t{nt_offset} + kOptionalHeader + kOptDataDirectories + 8 * index;
  return {image.u32(at, "data directory"), image.u32(at + 4, "data directory")};
}

}  // namespace host::loader::pe
