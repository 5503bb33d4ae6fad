// Import linking: libraries acquired in import order from every source (listed modules, libraries
// stored as resources, the system), functions bound by name or ordinal, and failures that leave
// nothing behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/loader/loader_fixture.h"

namespace loader_test {
namespace {

using host::loader::LibraryHandle;
using ::testing::ElementsAre;

constexpr Address kTickCount = 0x70001000, kSleep = 0x70002000;

class ImportTest : public LoaderTest {
 protected:
  void SetUp() override {
    // The runtime is listed under its upper-case name, as the host maps it first.
    runtime_ = &loader.load("RUNTIME27.DLL", exporting_image(simple_exports(3), 0x10000000));
    fake.resources["HELPER.DLL"] = exporting_image(simple_exports(4, 5), 0x11000000);
    fake.system_libraries["kernel32.dll"] = {{{"GetTickCount", kTickCount}}, {{7, kSleep}}};
  }
  Address runtime_fn(int i) const { return runtime_->base() + kCodeRva + 0x10 * i; }

  Module* runtime_ = nullptr;
};

TEST_F(ImportTest, ImportsAreBoundInOrderFromEverySource) {
  std::vector<std::uint32_t> tables;
  const Bytes image =
      importing_image({{"runtime27.dll", {by_name("fn1"), {"Fn0", std::nullopt, 17}}},
                       {"Helper.dll", {by_ordinal(6)}},
                       {"kernel32.dll", {by_name("GetTickCount"), by_ordinal(7)}},
                       {"helper.dll", {by_name("Fn3")}, /*lookup_table=*/false}},
                      &tables);
  Module& m = loader.load("ext.mod", image);

  // Listed newest first; the resource is listed as the importing image spelled it.
  EXPECT_THAT(listed_names(), ElementsAre("ext.mod", "Helper.dll", "RUNTIME27.DLL"));
  Module* helper = loader.find("HELPER.DLL");
  ASSERT_NE(helper, nullptr);
  EXPECT_THAT(m.dependencies(),
              ElementsAre(LibraryHandle(runtime_), LibraryHandle(helper),
                          LibraryHandle(fake.handle_of("kernel32.dll")), LibraryHandle(helper)));
  EXPECT_EQ(runtime_->reference_count(), 2);
  EXPECT_EQ(helper->reference_count(), 2);

  auto slot = [&](int library, int index) {
    return fake.read_u32(m.base() + tables[library] + 4 * index);
  };
  EXPECT_EQ(slot(0, 0), runtime_fn(1));
  EXPECT_EQ(slot(0, 1), runtime_fn(0));
  EXPECT_EQ(slot(1, 0), helper->base() + kCodeRva + 0x10);  // ordinal 6 = index 1 (Base 5)
  EXPECT_EQ(slot(2, 0), kTickCount);
  EXPECT_EQ(slot(2, 1), kSleep);
  EXPECT_EQ(slot(3, 0), helper->base() + kCodeRva + 0x30);

  // Released: the runtime keeps its own reference, the helper (loaded for it) goes, the system
  // library goes back to the system.
  const Address helper_base = helper->base();
  EXPECT_TRUE(loader.release(&m));
  EXPECT_THAT(listed_names(), ElementsAre("RUNTIME27.DLL"));
  EXPECT_EQ(runtime_->reference_count(), 1);
  EXPECT_THAT(fake.system_frees, ElementsAre(fake.handle_of("kernel32.dll")));
  EXPECT_EQ(fake.ranges.count(helper_base), 0u);
}

TEST_F(ImportTest, AMissingImportFailsAndLeavesNothingBehind) {
  fake.resources["broken.dll"] = Bytes(0x80, std::byte{'M'});
  PeBuilder refusing;  // a resource whose entry point refuses to initialise
  refusing.entry_point = kCodeRva;
  refusing.image_base = 0x12000000;
  fake.entry_results[0x12000000 + kCodeRva] = 0;
  refusing.add(".text", kCodeRva, kCode, Bytes(0x10, std::byte{0xC3}));
  fake.resources["refusing.dll"] = refusing.build();

  struct Case {
    const char* name;
    ImportLibrary failing;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"function missing from a listed module", {"RUNTIME27.DLL", {by_name("Nope")}}, 127},
      {"ordinal missing from a listed module", {"RUNTIME27.DLL", {by_ordinal(4)}}, 127},
      {"function missing from a system library", {"kernel32.dll", {by_name("gettickcount")}}, 127},
      {"ordinal missing from a system library", {"kernel32.dll", {by_ordinal(8)}}, 127},
      {"library found nowhere", {"missing.dll", {by_name("Fn0")}}, 126},
      {"library stored malformed", {"broken.dll", {by_name("Fn0")}}, 11},
      {"library whose entry point refuses", {"refusing.dll", {by_name("Fn0")}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.entries.clear();
    fake.system_frees.clear();
    fake.system_loads.clear();
    const Bytes image = importing_image({{"helper.dll", {by_name("Fn0")}},
                                         {"runtime27.dll", {by_name("Fn2")}},
                                         {"KERNEL32.dll", {by_name("GetTickCount")}},
                                         c.failing});
    EXPECT_EQ(load_failure("ext.mod", image), c.code);
    EXPECT_THAT(listed_names(), ElementsAre("RUNTIME27.DLL"));
    EXPECT_EQ(runtime_->reference_count(), 1);
    EXPECT_EQ(fake.ranges.size(), 1u);  // the runtime's only
    // Every system library acquired was given back.
    const auto loaded = std::count_if(
        fake.system_loads.begin(), fake.system_loads.end(), [](const std::string& name) {
          return host::loader::compare_ignoring_case(name, "kernel32.dll") == 0;
        });
    EXPECT_EQ(fake.system_frees.size(), static_cast<std::size_t>(loaded));
    // A refusing entry point gets no detach; nothing else here has one.
    for (const auto& call : fake.entries) EXPECT_EQ(call.reason, host::loader::kProcessAttach);
    if (c.code != 0) {
      EXPECT_EQ(loader.last_error(), c.code);
    }
  }
}

TEST_F(ImportTest, AnImportCycleIsRefused) {
  fake.resources["a.dll"] = importing_image({{"b.dll", {by_name("Fn0")}}}, nullptr, 0x30000000);
  fake.resources["b.dll"] = importing_image({{"a.dll", {by_name("Fn0")}}}, nullptr, 0x31000000);
  EXPECT_EQ(load_failure("main.dll", importing_image({{"a.dll", {by_name("Fn0")}}})), 11u);
  EXPECT_THAT(listed_names(), ElementsAre("RUNTIME27.DLL"));
  EXPECT_EQ(fake.ranges.size(), 1u);
}

// A descriptor array without a closing zero descriptor ends where the image ends.
TEST_F(ImportTest, DescriptorsRunningToTheEndOfTheImageEndTheImports) {
  Blob idata(kDataRva);
  const std::uint32_t hint_name = idata.u16(0);
  idata.text("Fn2");
  idata.align(4);
  const std::uint32_t thunks = idata.u32(hint_name);
  idata.u32(0);
  const std::uint32_t library = idata.text("runtime27.dll");
  idata.zeros(0x2000 - 20 - idata.end());
  const std::uint32_t descriptor = idata.u32(0);
  idata.u32(0);
  idata.u32(0);
  idata.u32(library);
  idata.u32(thunks);
  PeBuilder pe;
  pe.image_base = 0x20000000;
  pe.size_of_image = 0x2000;
  pe.directories[1] = {descriptor, 20};
  pe.add(".idata", idata, kDataRva, kData);
  Module& m = loader.load("ext.mod", pe.build());
  EXPECT_THAT(m.dependencies(), ElementsAre(LibraryHandle(runtime_)));
  EXPECT_EQ(fake.read_u32(m.base() + thunks), runtime_fn(2));
}

}  // namespace
}  // namespace loader_test
