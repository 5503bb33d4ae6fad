// Base relocations: applied only when an image lies away from its preferred base, only to
// HIGHLOW targets, and refused when the blocks or their targets are malformed.
#include <gtest/gtest.h>

#include "host/loader/loader_fixture.h"

namespace loader_test {
namespace {

constexpr std::uint32_t kPreferred = 0x10000000;
// Unqualified kData is an RVA here and hides the section flags of the same name in loader_test,
// which is why the builder below spells those out as loader_test::kData.
constexpr std::uint32_t kText = 0x2000, kData = 0x3000, kReloc = 0x4000;
// The six relocatable dwords: four in .text, two in .data.
const std::vector<std::uint32_t> kSlots = {kText,      kText + 4, kText + 8,
                                           kText + 12, kData,     kData + 4};

Bytes dwords(std::initializer_list<std::uint32_t> values) {
  Bytes b;
  for (std::uint32_t v : values) put32(b, b.size(), v);
  return b;
}

// The section contents are absolute addresses as linked for kPreferred, so an adjusted dword must
// grow by the load delta. Directory 5 is the base relocation table; overriding its size afterwards
// leaves the bytes in .reloc as they are and changes only the extent the loader is told.
Bytes relocatable_image(const std::vector<RelocBlock>& blocks,
                        std::optional<std::uint32_t> directory_size = std::nullopt) {
  PeBuilder pe;
  pe.image_base = kPreferred;
  pe.add(
      ".text", kText, kCode,
      dwords({kPreferred + 0x2010, kPreferred + 0x2020, kPreferred + 0x3000, kPreferred + 0x3004}));
  pe.add(".data", kData, loader_test::kData, dwords({kPreferred + 0x2000, kPreferred + 0x2004}));
  Blob reloc(kReloc);
  pe.directories[5] = write_relocs(reloc, blocks);
  if (directory_size) pe.directories[5].size = *directory_size;
  pe.add(".reloc", reloc, kReloc, kDiscard);
  return pe.build();
}

struct RelocCase {
  const char* name;
  bool preferred_free;
  std::vector<RelocBlock> blocks;
  std::optional<std::uint32_t> directory_size;
  std::vector<bool> adjusted;  // per slot of kSlots
};

TEST_F(LoaderTest, RelocationsAreAppliedOnlyAwayFromThePreferredBase) {
  const std::vector<RelocBlock> all = {{kText, {highlow(0), absolute(4), highlow(8), highlow(12)}},
                                       {kText, {}},  // an empty block: stepped over
                                       {kData, {highlow(0), highlow(4)}}};
  // A block is an 8-byte header plus 2-byte entries, so the first block takes 8 + 4 * 2 = 16 bytes
  // and a directory size of 16 ends right behind it. The top four bits of an entry are its type:
  // 0xA000 is type 10 at offset 0, 0x1004 is type 1 at offset 4.
  const RelocCase cases[] = {
      {"at the preferred base: no pass at all", true, all, {}, {0, 0, 0, 0, 0, 0}},
      {"moved: HIGHLOW adjusted, ABSOLUTE skipped, empty block stepped over",
       false,
       all,
       {},
       {1, 0, 1, 1, 1, 1}},
      {"a zero page RVA ends the walk",
       false,
       {{kText, {highlow(0)}}, {0, {}}, {kData, {highlow(0)}}},
       {},
       {1, 0, 0, 0, 0, 0}},
      {"the directory size ends the walk", false, all, 16, {1, 0, 1, 1, 0, 0}},
      {"entries of other types are skipped",
       false,
       {{kText, {0xA000, 0x1004, highlow(8)}}},
       {},
       {0, 0, 1, 0, 0, 0}},
  };
  for (const RelocCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    if (!c.preferred_free) system.taken = {{kPreferred, 0x1000}};
    Loader local(system);
    Module& m = local.load("reloc.dll", relocatable_image(c.blocks, c.directory_size));
    // Unsigned on purpose: if the image lands below kPreferred, delta wraps and the sums below
    // wrap back to the right address.
    const std::uint32_t delta = m.base() - kPreferred;
    // A moved case that still got the preferred base would have delta 0 and pass the slot checks
    // without proving anything.
    EXPECT_EQ(c.preferred_free, delta == 0);
    const std::uint32_t original[] = {kPreferred + 0x2010, kPreferred + 0x2020,
                                      kPreferred + 0x3000, kPreferred + 0x3004,
                                      kPreferred + 0x2000, kPreferred + 0x2004};
    for (std::size_t i = 0; i < kSlots.size(); ++i) {
      EXPECT_EQ(system.read_u32(m.base() + kSlots[i]), original[i] + (c.adjusted[i] ? delta : 0))
          << "slot " << i;
    }
  }
}

TEST_F(LoaderTest, MalformedRelocationBlocksAreRefused) {
  struct Case {
    const char* name;
    std::vector<RelocBlock> blocks;
    std::optional<std::uint32_t> directory_size;
  };
  // The third value of a block overrides its size field. A size of 11 leaves 3 bytes for 2-byte
  // entries, and the directory size of 12 keeps that block inside the directory. The straddling
  // target is 0x4000 + 0xFFE = 0x4FFE, whose dword would reach 0x5001.
  const Case cases[] = {
      {"block size below its header", {{kText, {}, 4}}, {}},
      {"block size 0 with a page", {{kText, {}, 0}}, {}},
      {"block runs past the directory", {{kText, {highlow(0)}, 0x40}}, {}},
      {"odd entry space", {{kText, {highlow(0)}, 11}}, 12},
      {"target outside the image", {{0x7000, {highlow(0)}}}, {}},
      {"target straddles the end of the image", {{0x4000, {highlow(0xFFE)}}}, {}},
      {"directory outside the image", {{kText, {highlow(0)}}}, 0x100000},
  };
  // The image has to move, since at its preferred base no relocation pass runs and the bad blocks
  // would go unnoticed.
  fake.taken = {{kPreferred, 0x1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_failure("bad.dll", relocatable_image(c.blocks, c.directory_size)),
              host::loader::kErrorBadFormat);
    EXPECT_TRUE(fake.ranges.empty());
    EXPECT_TRUE(loader.modules().empty());
  }
}

}  // namespace
}  // namespace loader_test
