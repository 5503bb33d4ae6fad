// What the fuzz targets of stored objects share (tests only): the password every decoder is
// given, the read limit, and the metadata lines in front of a fuzzed body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vesk/aws/s3fs/metadata.h"
#include "vesk/passwords/passwords.h"

namespace fuzz_input {

inline constexpr const char* kPassword = "fuzz password";

// Where reading stops: a few dozen bytes of bzip2 may rightly stand for tens of megabytes, and
// decoding all of such a body proves nothing more than its first part does.
inline constexpr size_t kReadLimit = 64 << 20;

// The process's password store knows kPassword and never asks anyone.
inline void know_password() {
  static auto* store = new vesk::passwords::Passwords::Scoped<>();
  (*store)->remember(kPassword);
}

// Splits off the metadata lines ("name=value"; a line without "=" is a name with an empty value)
// in front of the body, up to an empty line.
inline vesk::aws::s3fs::Metadata read_metadata(std::string_view& input) {
  vesk::aws::s3fs::Metadata metadata;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (line.empty()) break;
    const size_t equals = line.find('=');
    metadata[std::string(line.substr(0, equals))] =
        equals == std::string_view::npos ? "" : std::string(line.substr(equals + 1));
  }
  return metadata;
}

}  // namespace fuzz_input
