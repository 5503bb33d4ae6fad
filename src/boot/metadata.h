// Identity of this build.
#pragma once

namespace boot {

inline constexpr const char* kAppName = "Brenvik";
inline constexpr const char* kVersion = "1.1 r3448";
inline constexpr const char* kRevision = "r3448";

}  // namespace boot
