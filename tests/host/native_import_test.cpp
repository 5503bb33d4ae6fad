#include "host/native_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#ifndef BRENVIK_PROBE_MODULE
#error "BRENVIK_PROBE_MODULE names the built native module"
#endif

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::span<const std::byte> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

std::string maps() {
  return read_all("/proc/self/maps");
}

class NativeImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    packed_ = host::pack_bundle({{"probe.so", read_all(BRENVIK_PROBE_MODULE)},
                                 {"Other.SO", read_all(BRENVIK_PROBE_MODULE)},
                                 {"notelf.so", "MZ this is no shared object"}});
    bundle_.emplace(host::Bundle::open(bytes_of(packed_)));
  }
  std::string packed_;
  std::optional<host::Bundle> bundle_;
};

// Tests share the process's list of loaded libraries, so they run as one story.
TEST_F(NativeImportTest, ModulesLoadFromMemoryOnceAndFailuresSayWhy) {
  const std::size_t before = host::loaded_native_libraries();

  // A module loads from the bundle's bytes: the library is mapped from an anonymous memory file,
  // not from a file on disk.
  const brenvik_native_module& probe =
      host::import_module(*bundle_, "probe.so", "initprobe", "tools.probe", "probe.so");
  EXPECT_EQ(probe.abi, static_cast<unsigned>(BRENVIK_NATIVE_MODULE_ABI));
  EXPECT_STREQ(probe.name, "tools.probe");
  EXPECT_EQ(probe.self_test(), 0);
  EXPECT_NE(maps().find("/memfd:probe.so"), std::string::npos);
  EXPECT_EQ(host::loaded_native_libraries(), before + 1);

  // Two modules served by one library name (any case) load it once and initialise twice.
  const brenvik_native_module& again =
      host::import_module(*bundle_, "PROBE.SO", "initprobe", "probe", "Probe.so");
  EXPECT_EQ(&again, &probe);
  EXPECT_STREQ(again.name, "probe");
  EXPECT_EQ(host::loaded_native_libraries(), before + 1);

  struct Case {
    const char* name;
    const char* resource;
    const char* init;
    const char* library;
    std::string message;
  };
  const Case cases[] = {
      {"no such entry", "gone.so", "initgone", "gone.so", "FindResource failed to find gone.so"},
      {"not a shared object", "notelf.so", "initnotelf", "notelf.so",
       "MemoryLoadLibrary failed loading notelf.so: "},
      {"no such function", "Other.SO", "initnothing", "other.so",
       "Could not find function initnothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      host::import_module(*bundle_, c.resource, c.init, "x", c.library);
      ADD_FAILURE() << "imported";
    } catch (const host::ImportError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
    }
    // A library loaded only for a module that could not start is unloaded again.
    EXPECT_EQ(host::loaded_native_libraries(), before + 1);
  }
  EXPECT_EQ(maps().find("/memfd:other.so"), std::string::npos);

  // Through the installed map: "init" and the name's last component.
  host::install_native_modules({{"tools.probe", "probe.so"}});
  EXPECT_EQ(&host::import_native(*bundle_, "tools.probe"), &probe);
  try {
    host::import_native(*bundle_, "tools.missing");
    ADD_FAILURE() << "imported";
  } catch (const host::ImportError& e) {
    EXPECT_STREQ(e.what(), "can't find module tools.missing");
  }
}

}  // namespace
