// Base64 as the storage service's headers carry it: standard alphabet, "=" padding kept, no line
// breaks (request signatures, Content-MD5). The program's own codec drops the padding, which
// these headers must not do.
#pragma once

#include <string>
#include <string_view>

#include "vesk/codecs/b64.h"

namespace vesk::aws {

inline std::string b64_padded(std::string_view data) {
  std::string text = codecs::b64_encode(data);
  text.append((4 - text.size() % 4) % 4, '=');
  return text;
}

}  // namespace vesk::aws
