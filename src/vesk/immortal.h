// Process-wide objects that are created on first use and never destroyed, so threads still
// running while static destructors execute (daemon threads, exit handlers) can use them safely.
// The object stays reachable through the static reference, so leak checkers don't report it.
#pragma once

#include <memory>

namespace vesk {

template <typename T>
T& immortal() {
  static T& instance = *std::make_unique<T>().release();
  return instance;
}

}  // namespace vesk
