#include "vesk/http/idna.h"

#include <idn2.h>

#include <algorithm>
#include <memory>

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/http/parse.h"

namespace vesk::http {

namespace {

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

}  // namespace

std::string to_idna(std::string_view host) {
  bool ascii = std::all_of(host.begin(), host.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return lower_ascii(host);
  std::string input(host);
  char* raw = nullptr;
  int rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, Idn2Free> output(raw);
  if (rc != IDN2_OK) {
    throw ValueError(format("Invalid host name %r: %s", input, idn2_strerror(rc)));
  }
  return lower_ascii(output.get());
}

}  // namespace vesk::http
