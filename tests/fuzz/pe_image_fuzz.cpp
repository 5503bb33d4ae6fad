// libFuzzer target: a DLL image, as hostile as the fuzzer can make it, mapped and linked by the
// in-memory loader over the test double of the system, then asked for exports and released.
//
// Input layout: byte 0 holds options, the rest is the image. Option bits: 0x01 the preferred base
// is taken (relocations are applied), 0x02 entry points refuse to initialise, 0x04 the image is
// also stored as the resource "self.dll" (imports of it load it again, or close a cycle). The
// double always offers the system library "kernel32.dll" (GetTickCount, ordinal 7) and the
// resource "helper.dll" (exports Fn0 to Fn2, Base 1).
//
// Any LoadError is a fine outcome. A crash, a sanitizer report (the double's ranges are heap
// buffers, poisoned where decommitted or not readable), a hang, another exception, a range left
// mapped or a system library not given back is a finding.
//
// Build: CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DBRENVIK_FUZZ=ON
//        -DBRENVIK_TESTS=OFF -DBRENVIK_GUI=OFF && cmake --build build/fuzz --target pe_image_fuzz
// Run:   build/fuzz/pe_image_fuzz -max_total_time=300 -max_len=8192 -timeout=5 -rss_limit_mb=2048
//          -dict=tests/fuzz/pe_image.dict /tmp/corpus tests/fuzz/corpus/pe_image
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/loader/fake_system.h"
#include "host/loader/loader.h"
#include "host/loader/pe_builder.h"

namespace {

const loader_test::Bytes& helper_library() {
  static const loader_test::Bytes image = [] {
    loader_test::ExportSpec spec;
    for (std::uint32_t i = 0; i < 3; ++i) {
      spec.functions.push_back(0x2000 + 0x10 * i);
      spec.names.emplace_back(std::string("Fn").append(std::to_string(i)),
                              static_cast<std::uint16_t>(i));
    }
    loader_test::PeBuilder pe;
    pe.image_base = 0x68000000;
    loader_test::Blob edata(0x1000);
    pe.directories[0] = loader_test::write_exports(edata, spec);
    pe.add(".edata", edata, 0x1000, loader_test::kRData);
    pe.add(".text", 0x2000, loader_test::kCode, loader_test::Bytes(0x40, std::byte{0xC3}));
    return pe.build();
  }();
  return image;
}

void look_up_exports(host::loader::Loader& loader, host::loader::Module& module) {
  for (std::string_view name : {"Fn0", "fn2", "GetTickCount", "", "zzzz"}) {
    try {
      loader.find_export(module, name);
    } catch (const host::loader::LoadError&) {
    }
  }
  for (std::uint16_t ordinal : {0, 1, 2, 7, 0xFFFF}) {
    try {
      loader.find_export(module, ordinal);
    } catch (const host::loader::LoadError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const std::span<const std::byte> image(reinterpret_cast<const std::byte*>(data + 1), size - 1);

  loader_test::FakeSystem system;
  system.max_size = 1u << 20;
  if (options & 0x01) system.taken = {{0x00010000, 0x4FFF0000}};  // all below "anywhere"
  if (options & 0x02) system.entry_result = 0;
  system.resources["helper.dll"] = helper_library();
  if (options & 0x04) system.resources["self.dll"].assign(image.begin(), image.end());
  system.system_libraries["kernel32.dll"] = {{{"GetTickCount", 0x77001000}}, {{7, 0x77002000}}};
  {
    host::loader::Loader loader(system);
    try {
      host::loader::Module& module = loader.load("fuzz.dll", image);
      look_up_exports(loader, module);
      if (!loader.release(&module)) __builtin_trap();
    } catch (const host::loader::LoadError&) {
    }
    // Whatever failed, nothing may stay listed but what a success left (nothing, once released).
    if (!loader.modules().empty()) __builtin_trap();
  }
  if (!system.ranges.empty()) __builtin_trap();
  std::size_t loaded = 0;
  for (const std::string& name : system.system_loads) loaded += system.system_libraries.count(name);
  if (system.system_frees.size() != loaded) __builtin_trap();
  return 0;
}
