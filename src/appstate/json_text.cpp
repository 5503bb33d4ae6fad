/*
 * Writes a JSON value as one line of ASCII by walking it recursively. Objects and arrays write
 * their own punctuation and recurse into their elements, and texts and member names go through the
 * same escaping. All of it is appended to one string local to dump_json_line(), so an error midway
 * returns no partial text.
 */
#include "appstate/json_text.h"

#include <cstdint>

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/utf8.h"

namespace appstate {

namespace {

void append_u_escape(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The code point starting at `pos` (advanced past it); ValueError for malformed UTF-8.
std::uint32_t next_code_point(const std::string& text, size_t& pos) {
  const std::optional<vesk::Utf8Sequence> sequence = vesk::decode_utf8(text, pos);
  if (!sequence) throw vesk::ValueError("Text is not valid UTF-8");
  pos += sequence->length;
  return sequence->code_point;
}

// Each `continue` in the switch moves on to the next character of the loop, past the general case
// below it.
void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (size_t pos = 0; pos < text.size();) {
    std::uint32_t cp = next_code_point(text, pos);
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      append_u_escape(out, cp);
    } else {
      cp -= 0x10000;
      append_u_escape(out, 0xD800 + (cp >> 10));
      append_u_escape(out, 0xDC00 + (cp & 0x3FF));
    }
  }
  out += '"';
}

void append_value(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_string(out, name);
        out += ": ";
        append_value(out, member);
      }
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        append_value(out, value[i]);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    // JSON has no binary type, so this is refused before it can reach the dump() below.
    case nlohmann::json::value_t::binary:
      throw vesk::ValueError("Binary values have no JSON text");
    default:
      // null, booleans and numbers: nlohmann's shortest round-trip form.
      out += value.dump();
      return;
  }
}

}  // namespace

std::string dump_json_line(const nlohmann::json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace appstate
