// Identity of this build: the application's name, the version text that the settings file and
// the logs carry, and the product's web address (a build setting).
#pragma once

namespace boot {

inline constexpr const char* kAppName = "Brenvik";
inline constexpr const char* kVersion = "1.1 r3448";
inline constexpr const char* kRevision = "r3448";
inline constexpr const char* kWebsite = "https://brenvik.example.org/";

}  // namespace boot
