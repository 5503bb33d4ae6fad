// The loader's one error: why an image could not be loaded or linked, as the Windows error code
// the image's own loader would have left as its last error, plus a message for people.
#pragma once

#include <cstdint>
#include <string>

#include "vesk/errors.h"

namespace host::loader {

// Error codes with their Windows values: images and callers written for that system expect them.
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorBadFormat = 11;
inline constexpr std::uint32_t kErrorModNotFound = 126;
inline constexpr std::uint32_t kErrorProcNotFound = 127;

// `code()` is one of the codes above, a code reported by the system library loader, or 0 when no
// code applies (an image's entry point refused to initialise: no code is set for that).
class LoadError : public vesk::Error {
 public:
  LoadError(std::uint32_t code, std::string message) : Error(std::move(message)), code_(code) {}
  std::uint32_t code() const { return code_; }
  static const vesk::TypeInfo& static_type();
  const vesk::TypeInfo& type() const override { return static_type(); }

 private:
  std::uint32_t code_;
};

// A malformed image: LoadError with kErrorBadFormat and `what` as the message.
[[noreturn]] void throw_bad_format(std::string what);

}  // namespace host::loader
