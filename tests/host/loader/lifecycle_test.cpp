// A module's life: entry point attach and detach, reference counts, the one mapping per name,
// address ranges, and the release of everything left when a Loader goes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/loader/loader_fixture.h"

namespace loader_test {
namespace {

using ::testing::ElementsAre;
using EntryCall = FakeSystem::EntryCall;
namespace ld = host::loader;

// The entry point defaults to the first byte of the only section, so the fake system records calls
// at base + kCodeRva. The image has no relocation directory, yet the range test below still
// expects it to load away from its preferred base.
Bytes image_with_entry(std::uint32_t image_base = 0x10000000, std::uint32_t entry = kCodeRva) {
  PeBuilder pe;
  pe.image_base = image_base;
  pe.entry_point = entry;
  pe.add(".text", kCodeRva, kCode, Bytes(0x10, std::byte{0xC3}));
  return pe.build();
}

TEST_F(LoaderTest, EntryPointIsCalledWithAttachAndDetach) {
  Module& m = loader.load("e.dll", image_with_entry());
  // Read before the release, so that the later expectations do not touch m once its only reference
  // is gone.
  const Address base = m.base();
  EXPECT_TRUE(m.initialized());
  EXPECT_THAT(fake.entries, ElementsAre(EntryCall{base + kCodeRva, base, ld::kProcessAttach}));
  EXPECT_TRUE(loader.release(&m));
  EXPECT_THAT(fake.entries, ElementsAre(EntryCall{base + kCodeRva, base, ld::kProcessAttach},
                                        EntryCall{base + kCodeRva, base, ld::kProcessDetach}));
  EXPECT_THAT(fake.releases, ElementsAre(base));
}

TEST_F(LoaderTest, AnEntryPointReturningZeroFailsTheLoadWithoutDetach) {
  fake.entry_result = 0;
  // load_failure() returns an optional, so 0u here means the load threw with code 0; a load that
  // succeeded would give nullopt and not match.
  EXPECT_EQ(load_failure("e.dll", image_with_entry()), 0u);
  EXPECT_EQ(loader.last_error(), 0u);  // no code is set for it
  // The single call is the attach. A second one would be a detach for a module that never
  // initialised.
  EXPECT_EQ(fake.entries.size(), 1u);
  EXPECT_TRUE(fake.ranges.empty());
  EXPECT_TRUE(loader.modules().empty());
}

TEST_F(LoaderTest, AnImageWithoutEntryPointIsListedAndReleasedWithoutCalls) {
  PeBuilder pe;
  pe.add(".text", kCodeRva, kCode, Bytes(0x10));
  Module& m = loader.load("n.dll", pe.build());
  // PeBuilder leaves entry_point at 0 unless it is set, and the loader takes that as no entry
  // point.
  EXPECT_FALSE(m.initialized());
  EXPECT_TRUE(loader.release(&m));
  EXPECT_TRUE(fake.entries.empty());
}

TEST_F(LoaderTest, LoadingANameTwiceSharesOneMapping) {
  Module& first = loader.load("Twice.DLL", image_with_entry());
  // Not an image at all: a listed name's bytes are not looked at.
  Module& second = loader.load("twice.dll", Bytes(3, std::byte{0}));
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.reference_count(), 2);
  EXPECT_EQ(fake.ranges.size(), 1u);

  EXPECT_TRUE(loader.release(&first));
  EXPECT_EQ(first.reference_count(), 1);
  EXPECT_EQ(loader.find("TWICE.dll"), &first);
  EXPECT_EQ(fake.entries.size(), 1u);  // attach only

  EXPECT_TRUE(loader.release(&first));
  EXPECT_EQ(loader.find("twice.dll"), nullptr);
  EXPECT_TRUE(fake.ranges.empty());
  EXPECT_EQ(fake.entries.back().reason, ld::kProcessDetach);
  EXPECT_FALSE(loader.release(&first));  // no longer listed: refused, nothing touched
}

TEST_F(LoaderTest, TheAddressRangeComesFromThePreferredBaseElseAnywhere) {
  const struct {
    const char* name;
    bool preferred_taken, anywhere_free;
    std::optional<Address> base;  // nothing: the load fails for want of memory
  } cases[] = {
      {"preferred base free", false, true, 0x10000000},
      {"preferred base taken", true, true, 0x50000000},
      {"no range at all", true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    // The image spans 0x10000000 to 0x10003000, so this range collides only with its last page. A
    // loader that checked just the preferred base address would miss it.
    if (c.preferred_taken) system.taken = {{0x10002000, 0x1000}};
    system.anywhere_free = c.anywhere_free;
    // Declared after its system, so it is destroyed first and can still hand its ranges back.
    Loader local(system);
    try {
      // With no base in the case, a load that succeeds compares unequal to nullopt and fails the
      // test.
      EXPECT_EQ(local.load("r.dll", image_with_entry()).base(), c.base);
    } catch (const LoadError& e) {
      EXPECT_FALSE(c.base);
      EXPECT_EQ(e.code(), ld::kErrorNotEnoughMemory);
      EXPECT_EQ(local.last_error(), ld::kErrorNotEnoughMemory);
      EXPECT_TRUE(local.modules().empty());
    }
  }
}

TEST_F(LoaderTest, ALoaderReleasesWhatIsLeftNewestFirst) {
  // Lives outside the inner block, so that what the Loader's destructor did can be read
  // afterwards.
  auto system = std::make_unique<FakeSystem>();
  std::vector<Address> bases;
  {
    Loader local(*system);
    system->resources["base.dll"] = exporting_image(simple_exports(1), 0x11000000);
    bases.push_back(local.load("base.dll", system->resources["base.dll"]).base());
    // Importing base.dll gives it a second reference, yet the destructor must still release it
    // once, after mid.dll.
    bases.push_back(
        local.load("mid.dll", importing_image({{"base.dll", {by_name("Fn0")}}})).base());
    bases.push_back(local.load("top.dll", image_with_entry(0x30000000)).base());
    system->releases.clear();
  }
  EXPECT_THAT(system->releases, ElementsAre(bases[2], bases[1], bases[0]));
  // Only top.dll has an entry point, so its detach is the last call recorded even though it is
  // released first.
  EXPECT_EQ(system->entries.back(),
            (EntryCall{0x30000000 + kCodeRva, 0x30000000, ld::kProcessDetach}));
  EXPECT_TRUE(system->ranges.empty());
}

}  // namespace
}  // namespace loader_test
