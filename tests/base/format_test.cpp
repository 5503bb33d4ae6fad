/*
 * Checks format, format_args and format_named against literal results: conversions with flags,
 * widths and precisions, independence from the C locale, the exception for each kind of misuse,
 * and fields supplied by a callback.
 */
#include "vesk/format.h"

#include <gtest/gtest.h>

#include <clocale>

#include "vesk/errors.h"

namespace vesk {
namespace {

struct FormatCase {
  const char* fmt;
  std::vector<FmtArg> args;
  const char* expected;
};

TEST(Format, ConversionsMatchTheirPercentForms) {
  // Some rows pin a rule: %d truncates toward zero (-7.9 gives -7), -2.25 under %.1f is an exact
  // tie and goes to the even digit (-2.2), and a whole double under %s keeps its ".0".
  const FormatCase cases[] = {
      {"Started %s version: %s", {"Brenvik", "1.1 r3448"}, "Started Brenvik version: 1.1 r3448"},
      {"Job named %r was not found", {"Nightly"}, "Job named 'Nightly' was not found"},
      {"%r", {"it's"}, "\"it's\""},
      {"%r", {"a\nb\\"}, "'a\\nb\\\\'"},
      {"%d items", {42}, "42 items"},
      {"%d", {-7.9}, "-7"},
      {"%5d|%-5d|%05d", {12, 12, -12}, "   12|12   |-0012"},
      {"%.2f GB", {1.0}, "1.00 GB"},
      {"%.1f|%+.1f|%f", {-2.25, 2.0, 0.5}, "-2.2|+2.0|0.500000"},
      {"%e", {12345.678}, "1.234568e+04"},
      {"%g", {0.0001}, "0.0001"},
      {"%x %X %02x", {255, 255, 5}, "ff FF 05"},
      {"100%%", {}, "100%"},
      {"%s %s %s", {true, nullptr, 2.5}, "True None 2.5"},
      {"%s", {3.0}, "3.0"},
      {"%s", {std::uint64_t{18446744073709551615ull}}, "18446744073709551615"},
      {"%.3s", {"abcdef"}, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(format_args(c.fmt, c.args), c.expected);
  }
}

TEST(Format, NumbersIgnoreTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because the next setlocale call may overwrite the storage behind the returned pointer.
  std::string saved = old ? old : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not available";
  std::string text = format("%.2f %s", 1.5, 2.5);
  // The locale belongs to the whole process, so it is put back before anything is checked.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(text, "1.50 2.5");
}

TEST(Format, ArgumentCountMismatchesAreTypeErrors) {
  EXPECT_THROW(format("%s %s", "one"), TypeError);
  EXPECT_THROW(format("%s", "one", "two"), TypeError);
  EXPECT_THROW(format("%d", "text"), TypeError);
  // A conversion cut off after the percent sign is the format's fault, hence ValueError and not
  // TypeError.
  EXPECT_THROW(format("%", 1), ValueError);
}

TEST(Format, NamedFieldsComeFromTheLookup) {
  auto lookup = [](const std::string& name) -> FmtArg {
    if (name == "level_name_3ch") return "INF";
    if (name == "logger_name") return "main";
    throw KeyError(name);
  };
  EXPECT_EQ(format_named("[%(level_name_3ch)s] %(logger_name)s: x", lookup), "[INF] main: x");
  // The lookup's own KeyError reaches the caller.
  EXPECT_THROW(format_named("%(missing)s", lookup), KeyError);
  EXPECT_THROW(format_named("%s", lookup), TypeError);
}

}  // namespace
}  // namespace vesk
