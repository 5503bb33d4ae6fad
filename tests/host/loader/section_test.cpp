// Section layout and protection: the E/R/W table, not-cached, discardable sections, sections
// without raw data, and the mapped headers describing the image in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/loader/loader_fixture.h"

namespace loader_test {
namespace {

using ::testing::ElementsAre;
using Span = FakeSystem::Span;
namespace ld = host::loader;

// The three access bits of a section's characteristics; the table below goes through their eight
// combinations.
constexpr std::uint32_t kE = 0x20000000, kR = 0x40000000, kW = 0x80000000;
constexpr std::uint32_t kNotCached = 0x04000000;

// Write without read maps to the write-copy protections, and not-cached is a modifier added to
// whatever the access bits chose.
TEST_F(LoaderTest, SectionsGetTheProtectionOfTheirFlags) {
  const struct {
    std::uint32_t flags;
    std::uint32_t protection;
  } cases[] = {
      {0, ld::kPageNoAccess},
      {kW, ld::kPageWriteCopy},
      {kR, ld::kPageReadOnly},
      {kR | kW, ld::kPageReadWrite},
      {kE, ld::kPageExecute},
      {kE | kW, ld::kPageExecuteWriteCopy},
      {kE | kR, ld::kPageExecuteRead},
      {kE | kR | kW, ld::kPageExecuteReadWrite},
      {kR | kNotCached, ld::kPageReadOnly | ld::kPageNoCache},
      {kE | kR | kW | kNotCached, ld::kPageExecuteReadWrite | ld::kPageNoCache},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // A new system for each case, so that protects holds the calls of this one load only.
    FakeSystem system;
    Loader local(system);
    PeBuilder pe;
    pe.add(".a", 0x1000, c.flags | 0x40, Bytes(0x10));
    pe.add(".b", 0x2000, kData, Bytes(0x20));
    Module& m = local.load("p.dll", pe.build());
    // ElementsAre also fixes the number and order of the calls: one for each section, in section
    // table order, with the raw size as length and not a size rounded up to a page.
    EXPECT_THAT(system.protects, ElementsAre(Span{m.base() + 0x1000, 0x10, c.protection},
                                             Span{m.base() + 0x2000, 0x20, ld::kPageReadWrite}));
  }
}

// Linking has to finish before the section goes, and a lookup afterwards must raise LoadError
// instead of reading decommitted memory.
TEST_F(LoaderTest, DiscardableSectionsAreDecommittedAndNoLongerRead) {
  // The export directory lies in a discardable section: once linking is done, it is gone.
  Blob edata(kDataRva);
  PeBuilder pe;
  pe.directories[0] = write_exports(edata, simple_exports(1));
  pe.add(".edata", edata, kDataRva, 0x02000000 | kRData);
  pe.add(".text", kCodeRva, kCode, Bytes(0x10));
  Module& m = loader.load("d.dll", pe.build());
  EXPECT_THAT(
      fake.decommits,
      ElementsAre(Span{m.base() + kDataRva, static_cast<std::uint32_t>(edata.bytes().size()), 0}));
  // Only .text appears: a discardable section is decommitted and gets no protection call.
  EXPECT_THAT(fake.protects, ElementsAre(Span{m.base() + kCodeRva, 0x10, ld::kPageExecuteRead}));
  EXPECT_THROW(loader.find_export(m, "Fn0"), LoadError);
}

// With 0x40 alone the section has none of the access bits and ends up as no-access. The lookup
// goes by ordinal, so even without a name to compare it needs the export directory and must be
// refused.
TEST_F(LoaderTest, ANoAccessSectionIsNotRead) {
  Blob edata(kDataRva);
  PeBuilder pe;
  pe.directories[0] = write_exports(edata, simple_exports(1));
  pe.add(".edata", edata, kDataRva, 0x40);  // no read flag
  pe.add(".text", kCodeRva, kCode, Bytes(0x10));
  Module& m = loader.load("n.dll", pe.build());
  EXPECT_THROW(loader.find_export(m, std::uint16_t{1}), LoadError);
}

// Sections without raw data: one SectionAlignment of zeros is committed at their address, and
// they are protected only when their kind of data is said to exist.
TEST_F(LoaderTest, SectionsWithoutRawDataAreProtectedOnlyWhenTheirDataExists) {
  constexpr std::uint32_t kInit = 0x40, kUninit = 0x80;
  // The kind flag selects which header size is consulted, and zero there means no protection call.
  // With both flags set, initialized size 0 and uninitialized size 0x200, nothing is protected, so
  // the initialized flag is tested first. The length is one alignment, 0x1000, for a virtual size
  // of 0x10, but 0x2800 when the virtual size is that large.
  const struct {
    const char* name;
    std::uint32_t kind;
    std::uint32_t initialized_size, uninitialized_size, virtual_size;
    std::optional<std::uint32_t> length;  // protected length; nothing: left read-write
  } cases[] = {
      {"initialized, some initialized data", kInit, 0x200, 0, 0x10, 0x1000},
      {"initialized, no initialized data", kInit, 0, 0x200, 0x10, std::nullopt},
      {"both flags: the initialized one decides", kInit | kUninit, 0, 0x200, 0x10, std::nullopt},
      {"uninitialized, some uninitialized data", kUninit, 0, 0x200, 0x10, 0x1000},
      {"uninitialized, none", kUninit, 0x200, 0, 0x10, std::nullopt},
      {"neither kind", 0, 0x200, 0x200, 0x10, std::nullopt},
      {"larger than one alignment: its whole extent", kUninit, 0, 0x200, 0x2800, 0x2800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    Loader local(system);
    PeBuilder pe;
    pe.size_of_initialized_data = c.initialized_size;
    pe.size_of_uninitialized_data = c.uninitialized_size;
    // Without raw bytes the section has no size of its own, so the virtual size is set through the
    // reference that add returns.
    pe.add(".bss", 0x1000, c.kind | kR).virtual_size = c.virtual_size;
    Module& m = local.load("b.dll", pe.build());
    if (c.length) {
      EXPECT_THAT(system.protects,
                  ElementsAre(Span{m.base() + 0x1000, *c.length, ld::kPageReadOnly}));
    } else {
      EXPECT_TRUE(system.protects.empty());
    }
  }
}

TEST_F(LoaderTest, MappedHeadersDescribeTheImageInMemory) {
  // Forces the image off its preferred base, so that ImageBase in memory has to differ from the
  // value in the file.
  fake.taken = {{0x10000000, 0x1000}};
  PeBuilder pe;
  pe.add(".text", 0x1000, kCode, Bytes(0x10, std::byte{0xCC}));
  pe.add(".bss", 0x2000, 0x80 | kR | kW).virtual_size = 0x100;
  Module& m = loader.load("h.dll", pe.build());
  ASSERT_NE(m.base(), 0x10000000u);
  const Address nt = m.base() + 0x40;
  // The NT headers are a 4-byte signature, a 20-byte file header and a 224-byte PE32 optional
  // header, and the section table follows. ImageBase is at offset 28 of the optional header.
  // Section headers are 40 bytes each, with Misc at offset 8 behind the name.
  const Address table = nt + 24 + 224;
  EXPECT_EQ(fake.read_u32(nt + 24 + 28), m.base());             // ImageBase
  // Once mapped, Misc holds the section's address in memory and no longer its virtual size.
  EXPECT_EQ(fake.read_u32(table + 8), m.base() + 0x1000);       // Misc of .text
  EXPECT_EQ(fake.read_u32(table + 40 + 8), m.base() + 0x2000);  // Misc of .bss
  EXPECT_EQ(fake.read_u32(m.base() + 0x1000), 0xCCCCCCCCu);
  EXPECT_EQ(fake.read_u32(m.base() + 0x2000), 0u);
}

// A section without raw data is normally given one SectionAlignment of zeros. With an alignment of
// 0 there is nothing to commit, so the loader skips the section and its Misc keeps the virtual
// size 0x100 instead of becoming an address.
TEST_F(LoaderTest, WithoutSectionAlignmentARawlessSectionIsLeftAlone) {
  PeBuilder pe;
  pe.section_alignment = 0;
  pe.size_of_image = 0x3000;
  pe.add(".text", 0x1000, kCode, Bytes(0x10));
  pe.add(".bss", 0x2000, 0x80 | kR | kW).virtual_size = 0x100;
  Module& m = loader.load("z.dll", pe.build());
  EXPECT_EQ(fake.read_u32(m.base() + 0x40 + 24 + 224 + 40 + 8), 0x100u);  // Misc kept
}

}  // namespace
}  // namespace loader_test
