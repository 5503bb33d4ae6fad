#include "vesk/log/traceback.h"

#include <vector>

#include "vesk/errors.h"

namespace vesk::log {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8_sequence(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and values above U+10FFFF are not valid.
  if (len == 2 && c < 0xC2) return 0;
  if (len == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))) return 0;
  if (len == 4 && ((c == 0xF0 && b(1) < 0x90) || c > 0xF4 || (c == 0xF4 && b(1) >= 0x90))) return 0;
  return len;
}

std::string error_line(const std::exception_ptr& error) {
  ErrorDescription d;
  try {
    d = describe_error(error);
  } catch (...) {
    return "<unprintable exception object>";
  }
  std::string line = d.type_name;
  if (!d.text.empty()) line += ": " + sanitize_utf8(d.text);
  return line;
}

// The chain of nested errors, outermost first.
std::vector<std::exception_ptr> nested_chain(std::exception_ptr error) {
  std::vector<std::exception_ptr> chain;
  while (error && chain.size() < 32) {
    chain.push_back(error);
    std::exception_ptr inner;
    try {
      std::rethrow_exception(error);
    } catch (const std::nested_exception& nested) {
      inner = nested.nested_ptr();
    } catch (...) {
    }
    error = inner;
  }
  return chain;
}

}  // namespace

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t len = utf8_sequence(text);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      len = 1;
    } else {
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

std::string format_exc_only(const std::exception_ptr& error) { return error_line(error); }

std::string format_exc(const std::exception_ptr& error) {
  std::string out = "Traceback (most recent call last):\n";
  auto chain = nested_chain(error);
  if (chain.empty()) return out + "NoneType";
  for (size_t i = chain.size() - 1; i > 0; --i) out += "  caused by: " + error_line(chain[i]) + "\n";
  out += error_line(chain.front());
  return out;
}

}  // namespace vesk::log
