/*
 * Formats text with %-conversions in the style of Python's, over arguments held as a variant.
 * run_format copies the literal text, has parse_spec read each conversion into a Spec, asks a
 * callback for the argument and passes both to convert. format_args supplies arguments by
 * position, format_named by the name in parentheses. convert turns the value into digits or text
 * and pads last, so that the width covers sign and prefix too.
 */
#include "vesk/format.h"

#include <charconv>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <optional>

#include "vesk/errors.h"

namespace vesk {

namespace {

std::string float_str(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same value. A
  // result such as "5" then gets ".0" so that it still looks like a float, while "0.5" and "1e+22"
  // stay as they are.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, res.ptr);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

struct Spec {
  std::string flags;
  int width = -1;
  // A value of -1 means not given, which differs from the 0 that "%.f" asks for.
  int precision = -1;
  char conv = 's';
};

bool is_number(const FmtArg& a) {
  return !std::holds_alternative<std::string>(a.value()) &&
         !std::holds_alternative<std::monostate>(a.value());
}

double as_double(const FmtArg& a) {
  return std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::monostate>) {
          return 0;
        } else {
          return static_cast<double>(v);
        }
      },
      a.value());
}

// Whole-number value of a numeric argument: its sign and magnitude (floats are truncated).
std::pair<bool, std::uint64_t> as_integer(const FmtArg& a) {
  const auto& v = a.value();
  if (auto* u = std::get_if<std::uint64_t>(&v)) return {false, *u};
  if (auto* i = std::get_if<std::int64_t>(&v)) {
    // Subtracting in unsigned arithmetic also covers the lowest int64, whose magnitude 2^63
    // doesn't fit in an int64.
    return {*i < 0, *i < 0 ? 0 - static_cast<std::uint64_t>(*i) : static_cast<std::uint64_t>(*i)};
  }
  if (auto* b = std::get_if<bool>(&v)) return {false, *b ? 1u : 0u};
  // Callers rule out text and None with is_number first; std::get would throw for them. -2.7 gives
  // {true, 2}, and -0.5 gives {false, 0}, which prints without a minus.
  double d = std::trunc(std::get<double>(v));
  return {d < 0, static_cast<std::uint64_t>(std::fabs(d))};
}

std::string pad(std::string body, const Spec& spec, bool numeric) {
  if (spec.width < 0 || static_cast<int>(body.size()) >= spec.width) return body;
  size_t fill = spec.width - body.size();
  if (spec.flags.find('-') != std::string::npos) return body + std::string(fill, ' ');
  if (numeric && spec.flags.find('0') != std::string::npos) {
    // Zeros go between the sign and the digits: "-5" with width 5 becomes "-0005".
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    return body.substr(0, sign) + std::string(fill, '0') + body.substr(sign);
  }
  return std::string(fill, ' ') + body;
}

std::string sign_prefix(bool negative, const Spec& spec) {
  if (negative) return "-";
  if (spec.flags.find('+') != std::string::npos) return "+";
  if (spec.flags.find(' ') != std::string::npos) return " ";
  return "";
}

std::string convert(const FmtArg& arg, const Spec& spec) {
  switch (spec.conv) {
    case 's':
    case 'r': {
      std::string text = spec.conv == 's' ? arg.str() : arg.repr();
      // For text the precision is a maximum length: "%.3s" cuts "abcdef" to "abc".
      if (spec.precision >= 0 && static_cast<int>(text.size()) > spec.precision) {
        text.resize(spec.precision);
      }
      return pad(std::move(text), spec, false);
    }
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      if (!is_number(arg)) throw TypeError(format("%%%c format: a number is required", spec.conv));
      // Sign and magnitude stay apart, so a negative number is written with a minus in every base
      // and not as two's complement: -255 with "%x" gives "-ff".
      auto [negative, magnitude] = as_integer(arg);
      int base = spec.conv == 'x' || spec.conv == 'X' ? 16 : spec.conv == 'o' ? 8 : 10;
      char buf[32];
      auto res = std::to_chars(buf, buf + sizeof buf, magnitude, base);
      std::string digits(buf, res.ptr);
      if (spec.conv == 'X') {
        for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      // For whole numbers the precision is a minimum count of digits, so 7 with "%.3d" gives
      // "007". The base prefix goes on afterwards: 31 with "%#.4x" gives "0x001f".
      if (spec.precision > static_cast<int>(digits.size())) {
        digits.insert(0, spec.precision - digits.size(), '0');
      }
      if (spec.flags.find('#') != std::string::npos && base != 10) {
        digits.insert(0, base == 16 ? (spec.conv == 'X' ? "0X" : "0x") : "0o");
      }
      return pad(sign_prefix(negative, spec) + digits, spec, true);
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      if (!is_number(arg)) throw TypeError(format("%%%c format: a number is required", spec.conv));
      double v = as_double(arg);
      // Locale-independent on purpose: formatted numbers end up in logs, files and requests.
      std::chars_format fmt = (spec.conv == 'f' || spec.conv == 'F') ? std::chars_format::fixed
                              : (spec.conv == 'e' || spec.conv == 'E') ? std::chars_format::scientific
                                                                       : std::chars_format::general;
      char buf[512];
      // Formats the magnitude alone; the sign is added below. The largest double has 309 digits
      // before the point, so it fits in buf at the default precision. When a larger precision
      // overruns buf, to_chars reports an error and the shortest form is used.
      auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), fmt,
                               spec.precision < 0 ? 6 : spec.precision);
      std::string out = res.ec == std::errc() ? std::string(buf, res.ptr) : float_str(std::fabs(v));
      if (std::isupper(static_cast<unsigned char>(spec.conv))) {
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      // signbit also sees the minus of -0.0, which a comparison with 0 would miss; nan gets no
      // minus.
      out = sign_prefix(std::signbit(v) && !std::isnan(v), spec) + out;
      return pad(std::move(out), spec, true);
    }
    case 'c': {
      // A number gives the character with that code, so 65 gives "A"; for other values it is the
      // first byte of their text.
      std::string text = is_number(arg) ? std::string(1, static_cast<char>(as_integer(arg).second))
                                        : arg.str().substr(0, 1);
      return pad(std::move(text), spec, false);
    }
    default:
      throw ValueError(format("unsupported format character '%c'", std::string(1, spec.conv)));
  }
}

// Parses the conversion that starts after a '%' at `pos`; `name` receives a "(field)" name.
Spec parse_spec(std::string_view fmt, size_t& pos, std::optional<std::string>& name) {
  // "%(n)08.3f" gives the name n, flags "0", width 8, precision 3 and conversion f: a leading 0 is
  // taken as a flag before the width is read. `pos` ends just after the conversion character. A
  // "*" is not read as a width, so it becomes the conversion character and convert refuses it.
  Spec spec;
  auto fail = [] { throw ValueError("incomplete format"); };
  if (pos < fmt.size() && fmt[pos] == '(') {
    size_t close = fmt.find(')', pos);
    if (close == std::string_view::npos) throw ValueError("incomplete format key");
    name = std::string(fmt.substr(pos + 1, close - pos - 1));
    pos = close + 1;
  }
  while (pos < fmt.size() && std::string_view("-+ #0").find(fmt[pos]) != std::string_view::npos) {
    spec.flags += fmt[pos++];
  }
  auto read_int = [&]() {
    int v = 0;
    while (pos < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[pos]))) {
      v = v * 10 + (fmt[pos++] - '0');
    }
    return v;
  };
  if (pos < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[pos]))) spec.width = read_int();
  if (pos < fmt.size() && fmt[pos] == '.') {
    ++pos;
    spec.precision = read_int();
  }
  while (pos < fmt.size() && (fmt[pos] == 'l' || fmt[pos] == 'h')) ++pos;  // C length modifiers
  if (pos >= fmt.size()) fail();
  spec.conv = fmt[pos++];
  return spec;
}

template <typename ArgFor>
std::string run_format(std::string_view fmt, ArgFor&& arg_for) {
  std::string out;
  out.reserve(fmt.size() + 16);
  size_t pos = 0;
  while (pos < fmt.size()) {
    size_t pct = fmt.find('%', pos);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(pos));
      break;
    }
    out.append(fmt.substr(pos, pct - pos));
    pos = pct + 1;
    // Handled before parse_spec, so "%%" uses up no argument.
    if (pos < fmt.size() && fmt[pos] == '%') {
      out += '%';
      ++pos;
      continue;
    }
    std::optional<std::string> name;
    Spec spec = parse_spec(fmt, pos, name);
    out += convert(arg_for(name), spec);
  }
  return out;
}

}  // namespace

std::string repr_text(std::string_view text) {
  // Double quotes are chosen only when the text has a single quote and no double one, so that
  // neither needs a backslash. With both kinds present, single quotes surround the text and those
  // inside are escaped.
  char quote = (text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos)
                   ? '"'
                   : '\'';
  std::string out(1, quote);
  for (unsigned char c : text) {
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

std::string FmtArg::str() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "None";
        } else if constexpr (std::is_same_v<T, bool>) {
          // Needs its own branch, because std::to_string would print 1 or 0.
          return v ? "True" : "False";
        } else if constexpr (std::is_same_v<T, double>) {
          return float_str(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else {
          return std::to_string(v);
        }
      },
      value_);
}

std::string FmtArg::repr() const {
  if (auto* s = std::get_if<std::string>(&value_)) return repr_text(*s);
  return str();
}

std::string format_args(std::string_view fmt, const std::vector<FmtArg>& args) {
  // The callback moves `next` on with each conversion, so after run_format it tells how many
  // arguments were used. A leftover argument is an error just as a missing one is.
  size_t next = 0;
  std::string out = run_format(fmt, [&](const std::optional<std::string>& name) -> const FmtArg& {
    if (name) throw TypeError("format requires a mapping");
    if (next >= args.size()) throw TypeError("not enough arguments for format string");
    return args[next++];
  });
  if (next < args.size()) throw TypeError("not all arguments converted during string formatting");
  return out;
}

// `lookup` runs once per conversion, so a name used twice is looked up twice, and values that no
// conversion names go unnoticed.
std::string format_named(std::string_view fmt,
                         const std::function<FmtArg(const std::string&)>& lookup) {
  return run_format(fmt, [&](const std::optional<std::string>& name) -> FmtArg {
    if (!name) throw TypeError("format requires a mapping");
    return lookup(*name);
  });
}

}  // namespace vesk
