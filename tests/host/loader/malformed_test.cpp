// Malformed images: each fault is refused with ERROR_BAD_FORMAT before anything is listed, with
// every range given back, and without any access outside the input or the image (the sanitizers
// watch every case).
#include <gtest/gtest.h>

#include <functional>

#include "host/loader/loader_fixture.h"

namespace loader_test {
namespace {

// 0x40 is the builder's default lfanew, and 24 is the 4-byte signature plus the 20-byte file
// header, which gives 0x58. The section table then starts at 0x138.
constexpr std::uint32_t kOpt = 0x40 + 24;     // optional header in the file
constexpr std::uint32_t kTable = kOpt + 224;  // section table in the file

// A valid image: imports from a system library, exports, code, data, relocations.
PeBuilder valid_image() {
  // The cases below rely on this order: sections[0] is .idata at 0x1000, sections[1] is .text at
  // 0x2000, and .reloc at 0x3000 brings SizeOfImage to 0x4000.
  PeBuilder pe;
  Blob idata(0x1000);
  pe.directories[1] = write_imports(idata, {{"kernel32.dll", {by_name("GetTickCount")}}});
  pe.add(".idata", idata, 0x1000, kData);
  pe.add(".text", 0x2000, kCode, Bytes(0x20, std::byte{0x90}));
  Blob reloc(0x3000);
  // One entry of type 3 at offset 0, which relocates the 32-bit value at RVA 0x2000, the start of
  // .text.
  pe.directories[5] = write_relocs(reloc, {{0x2000, {highlow(0)}}});
  pe.add(".reloc", reloc, 0x3000, kDiscard);
  return pe;
}

// Most callers stop one byte short of the end of a structure: 0x43 leaves three of the four
// signature bytes at 0x40. At 0x500 the .idata bytes (0x400 to 0x455) are still there, but the raw
// data of .text and .reloc is gone.
Bytes truncated(std::size_t size) {
  Bytes b = valid_image().build();
  b.resize(size);
  return b;
}

// The import section's raw data starts right after the 0x400 bytes of headers.
std::uint32_t file_offset(std::uint32_t rva) {
  // Holds for .idata only, as the first section laid out. RVA 0x100C, the Name field of the first
  // import descriptor, becomes 0x40C.
  return 0x400 + rva - 0x1000;
}

// The image is a function so that each one is built inside the loop, under its own trace.
struct Case {
  const char* name;
  std::function<Bytes()> image;
};

// Changes the fields before the build, so derived values follow them. An RVA of 0xFFFFF000 plus
// one page wraps to 0 in image_size(), which leaves SizeOfImage at 0x4000 and the section far
// beyond it.
Bytes with(std::function<void(PeBuilder&)> change) {
  PeBuilder pe = valid_image();
  change(pe);
  return pe.build();
}

// Overwrites four bytes of the finished file, so nothing else is adjusted to match.
Bytes patched(std::uint32_t offset, std::uint32_t value) {
  Bytes b = valid_image().build();
  put32(b, offset, value);
  return b;
}

TEST_F(LoaderTest, MalformedImagesAreRefused) {
  // The import patches hit the first descriptor: offset 0 is the lookup table, 12 the library
  // name, 16 the address table. An address table at 0x3FFE starts inside the 0x4000-byte image,
  // but its first 4-byte slot ends at 0x4002.
  const Case cases[] = {
      {"empty", [] { return Bytes{}; }},
      {"MZ only", [] { return truncated(2); }},
      {"DOS header cut", [] { return truncated(0x3F); }},
      {"PE signature cut", [] { return truncated(0x43); }},
      {"file header cut", [] { return truncated(0x40 + 23); }},
      {"optional header cut", [] { return truncated(kOpt + 223); }},
      {"section table cut", [] { return truncated(kTable + 40 * 3 - 1); }},
      {"headers cut", [] { return truncated(0x3FF); }},
      {"raw data cut", [] { return truncated(0x500); }},
      {"no MZ", [] { return patched(0, 0x5A4E); }},
      {"no PE signature", [] { return patched(0x40, 0x00004551); }},
      {"e_lfanew far away", [] { return patched(0x3C, 0xFFFFFFF0); }},
      {"PE32+ magic", [] { return with([](PeBuilder& pe) { pe.magic = 0x20B; }); }},
      {"optional header too small",
       [] { return with([](PeBuilder& pe) { pe.size_of_optional_header = 96; }); }},
      {"optional header size past the file",
       [] { return with([](PeBuilder& pe) { pe.size_of_optional_header = 0xFFFF; }); }},
      {"section table past SizeOfHeaders",
       [] { return with([](PeBuilder& pe) { pe.size_of_headers = kTable + 40; }); }},
      {"SizeOfHeaders past SizeOfImage",
       [] { return with([](PeBuilder& pe) { pe.size_of_image = 0x200; }); }},
      {"section leaves SizeOfImage",
       [] { return with([](PeBuilder& pe) { pe.size_of_image = 0x3000; }); }},
      {"section far past SizeOfImage",
       [] { return with([](PeBuilder& pe) { pe.sections[1].rva = 0xFFFFF000; }); }},
      {"sections overlap", [] { return with([](PeBuilder& pe) { pe.sections[1].rva = 0x1010; }); }},
      {"virtual size overlaps the next",
       [] { return with([](PeBuilder& pe) { pe.sections[0].virtual_size = 0x1001; }); }},
      {"section over the headers",
       [] { return with([](PeBuilder& pe) { pe.sections[1].rva = 0; }); }},
      {"raw data past the file",
       [] { return with([](PeBuilder& pe) { pe.sections[1].raw_pointer = 0x100000; }); }},
      {"raw size past the file",
       [] { return with([](PeBuilder& pe) { pe.sections[1].raw_size = 0xFFFFFF00; }); }},
      {"entry point outside the image",
       [] { return with([](PeBuilder& pe) { pe.entry_point = 0x100000; }); }},
      {"import directory outside the image",
       [] { return with([](PeBuilder& pe) { pe.directories[1].rva = 0x100000; }); }},
      {"library name outside the image",
       [] { return patched(file_offset(0x1000 + 12), 0x100000); }},
      {"thunk array outside the image",
       [] { return patched(file_offset(0x1000 + 0), 0x7FFFFFF0); }},
      {"address table outside the image", [] { return patched(file_offset(0x1000 + 16), 0x3FFE); }},
      {"hint/name outside the image",
       [] {
         // Follows the descriptor to its lookup table at RVA 0x1038, file offset 0x438, and
         // replaces the first entry. The top bit of 0x7FFFFFF0 is clear, so it is read as the RVA
         // of a name and not as an ordinal.
         Bytes b = valid_image().build();
         put32(b, file_offset(get32(b, file_offset(0x1000))), 0x7FFFFFF0);
         return b;
       }},
  };
  fake.system_libraries["kernel32.dll"] = {{{"GetTickCount", 0x70000000}}, {}};
  fake.taken = {{0x10000000, 0x1000}};  // relocations are applied too
  // The unchanged image has to load first; otherwise the refusals below could come from something
  // other than the one fault in each case.
  ASSERT_EQ(load_failure("ok.dll", valid_image().build()), std::nullopt);
  // Empties the module list and the ranges, which each case expects to find empty after its
  // failure.
  loader.release(loader.find("ok.dll"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_failure("bad.dll", c.image()), host::loader::kErrorBadFormat);
    EXPECT_TRUE(fake.ranges.empty());
    EXPECT_TRUE(loader.modules().empty());
    // Neither list is cleared between cases, so the totals include ok.dll and a leak in one case
    // shows in all later ones.
    EXPECT_EQ(fake.system_frees.size(), fake.system_loads.size());
  }
}

// Names that run to the end of the image without a NUL.
TEST_F(LoaderTest, UnterminatedImportNamesAreRefused) {
  for (const bool library_name : {true, false}) {
    SCOPED_TRACE(library_name ? "library name" : "function name");
    fake.system_libraries["kernel32.dll"] = {{{"GetTickCount", 0x70000000}}, {}};
    PeBuilder pe;
    Blob idata(0x1000);
    pe.directories[1] = write_imports(idata, {{"kernel32.dll", {by_name("GetTickCount")}}});
    Bytes raw = idata.bytes();
    // Fills the section's whole page with a non-zero byte. The page ends at 0x2000, which is also
    // the end of the image, so a string starting in the filling meets no NUL.
    raw.resize(0x1000, std::byte{'k'});
    const std::uint32_t end = 0x2000 - 4;
    if (library_name) {
      // The Name field now points at 0x1FFC, where four 'k' bytes run up to the end of the image.
      put32(raw, 12, end);
    } else {
      // The first lookup entry becomes 0x1FFA: two bytes of hint, then a function name starting at
      // 0x1FFC. Subtracting 0x1000 turns the table's RVA into an offset in raw.
      put32(raw, get32(raw, 0) - 0x1000, end - 2);
    }
    pe.add(".idata", 0x1000, kData, raw);
    EXPECT_EQ(load_failure("bad.dll", pe.build()), host::loader::kErrorBadFormat);
    EXPECT_TRUE(fake.ranges.empty());
  }
}

}  // namespace
}  // namespace loader_test
