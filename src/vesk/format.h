// %-style text formatting, the way the program's fixed texts are written: "%s", "%d", "%r",
// "%.2f", "%5d", "%-10s", "%x", "%%" and the named form "%(field)s".
//
// format() fails with TypeError when the arguments don't match the conversions (too few, too
// many, text for a number conversion); named formatting fails with KeyError for an unknown field.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// One argument of a format: none, a truth value, a whole number, a real number or a text.
class FmtArg {
 public:
  using Value = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string>;

  FmtArg() = default;
  FmtArg(std::nullptr_t) {}
  FmtArg(bool v) : value_(v) {}
  template <std::signed_integral T>
  FmtArg(T v) : value_(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral T>
  FmtArg(T v) : value_(static_cast<std::uint64_t>(v)) {}
  FmtArg(double v) : value_(v) {}
  FmtArg(float v) : value_(static_cast<double>(v)) {}
  FmtArg(std::string v) : value_(std::move(v)) {}
  FmtArg(std::string_view v) : value_(std::string(v)) {}
  FmtArg(const char* v) : value_(std::string(v)) {}

  const Value& value() const { return value_; }
  // The argument as "%s" shows it: texts as they are, numbers in decimal, "True"/"False", "None".
  std::string str() const;
  // The argument as "%r" shows it: texts quoted, everything else as str().
  std::string repr() const;

 private:
  Value value_;
};

// Quotes a text the way "%r" does: 'text', with backslash escapes for quotes and control bytes.
std::string repr_text(std::string_view text);

// Formats the positional arguments into `fmt`.
std::string format_args(std::string_view fmt, const std::vector<FmtArg>& args);

template <typename... Args>
std::string format(std::string_view fmt, Args&&... args) {
  return format_args(fmt, std::vector<FmtArg>{FmtArg(std::forward<Args>(args))...});
}

// Formats "%(name)s" fields, asking `lookup` for each field by name. `lookup` throws KeyError for
// an unknown field. Positional conversions are not allowed in this form.
std::string format_named(std::string_view fmt, const std::function<FmtArg(const std::string&)>& lookup);

}  // namespace vesk
