// The native module "probe", carried in the resource bundle: it checks that a module loaded from
// memory runs, with a small computation whose answer is known (the CRC-32 of "123456789").
#include <cstdint>

#include "host/native_module.h"

namespace {

int self_test() {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char* c = "123456789"; *c != '\0'; ++c) {
    crc ^= static_cast<unsigned char>(*c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return (crc ^ 0xFFFFFFFFu) == 0xCBF43926u ? 0 : 1;
}

brenvik_native_module module{BRENVIK_NATIVE_MODULE_ABI, nullptr, "1", self_test};

}  // namespace

extern "C" __attribute__((visibility("default"))) const brenvik_native_module* initprobe(
    const char* module_name) {
  module.name = module_name;
  return &module;
}
