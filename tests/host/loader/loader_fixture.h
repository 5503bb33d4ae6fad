// Shared pieces of the loader tests: a Loader over the fake system, and small images.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/loader/fake_system.h"
#include "host/loader/loader.h"
#include "host/loader/pe_builder.h"

namespace loader_test {

using host::loader::Loader;
using host::loader::LoadError;
using host::loader::Module;

// RVAs of the small images below.
inline constexpr std::uint32_t kDataRva = 0x1000;  // imports / exports
inline constexpr std::uint32_t kCodeRva = 0x2000;  // a page of "code"

// A library exporting `spec`, with a page of code at kCodeRva for its functions to point into.
inline Bytes exporting_image(const ExportSpec& spec, std::uint32_t image_base = 0x10000000) {
  PeBuilder pe;
  pe.image_base = image_base;
  Blob edata(kDataRva);
  pe.directories[0] = {write_exports(edata, spec)};
  pe.add(".edata", edata, kDataRva, 0x40000040);
  pe.add(".text", kCodeRva, kCode, Bytes(0x100, std::byte{0xC3}));
  return pe.build();
}

// An image importing `libraries`; `address_tables` gets each library's FirstThunk RVA.
inline Bytes importing_image(const std::vector<ImportLibrary>& libraries,
                             std::vector<std::uint32_t>* address_tables = nullptr,
                             std::uint32_t image_base = 0x20000000) {
  PeBuilder pe;
  pe.image_base = image_base;
  Blob idata(kDataRva);
  pe.directories[1] = write_imports(idata, libraries, address_tables);
  pe.add(".idata", idata, kDataRva, kData);
  return pe.build();
}

// Exports Fn0..Fn<count-1> at kCodeRva + 0x10 * index.
inline ExportSpec simple_exports(int count, std::uint32_t base = 1) {
  ExportSpec spec;
  spec.base = base;
  for (int i = 0; i < count; ++i) {
    spec.functions.push_back(kCodeRva + 0x10 * i);
    spec.names.emplace_back(std::string("Fn").append(std::to_string(i)),
                            static_cast<std::uint16_t>(i));
  }
  return spec;
}

class LoaderTest : public ::testing::Test {
 protected:
  // The code of a failed load, or nothing when it succeeded.
  std::optional<std::uint32_t> load_failure(const std::string& name, const Bytes& image) {
    try {
      loader.load(name, image);
    } catch (const LoadError& e) {
      return e.code();
    }
    return std::nullopt;
  }
  std::vector<std::string> listed_names() const {
    std::vector<std::string> names;
    for (const Module* m : loader.modules()) names.push_back(m->name());
    return names;
  }

  FakeSystem fake;
  Loader loader{fake};
};

}  // namespace loader_test
