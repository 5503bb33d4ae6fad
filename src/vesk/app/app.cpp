#include "vesk/app/app.h"

#include <cctype>
#include <optional>
#include <vector>

#include "platform/env.h"
#include "platform/process.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::app {

namespace {

// The version grammar has optional parts whose alternatives overlap ("b" and "beta", "r" and
// "rev", a tag "b" before "build"), so the parser keeps every way of reading each part and
// takes the first complete reading, preferring in each part: present over absent, alternatives
// in the order listed, a separator taken over one left. That is the order a backtracking
// pattern matcher would try them in.
struct Reading {
  size_t pos;
  int rank = 0;
  int number = 0;
  int revision = 0;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Digits at `pos`: their value and the position after them, or nothing when there are none.
std::optional<std::pair<int, size_t>> read_digits(std::string_view text, size_t pos) {
  size_t end = pos;
  long value = 0;
  while (end < text.size() && is_digit(text[end])) {
    value = value * 10 + (text[end] - '0');
    if (value > 1000000000L) return std::nullopt;  // no version part is that large
    ++end;
  }
  if (end == pos) return std::nullopt;
  return std::pair<int, size_t>(static_cast<int>(value), end);
}

// Positions after an optional separator from `seps` at `pos`: with it first, then without.
std::vector<size_t> optional_sep(std::string_view text, size_t pos, std::string_view seps) {
  std::vector<size_t> out;
  if (pos < text.size() && seps.find(text[pos]) != std::string_view::npos) out.push_back(pos + 1);
  out.push_back(pos);
  return out;
}

bool starts_with_at(std::string_view text, size_t pos, std::string_view word) {
  return text.substr(pos, word.size()) == word;
}

// The ways of reading the optional pre-release part at `pos`.
std::vector<Reading> read_pre_release(std::string_view text, size_t pos) {
  static constexpr std::string_view kTags[] = {"a", "b", "alpha", "beta", "rc", "sp"};
  std::vector<Reading> out;
  for (size_t start : optional_sep(text, pos, ". ")) {
    for (std::string_view tag : kTags) {
      if (!starts_with_at(text, start, tag)) continue;
      int rank = tag[0] == 'a' ? -3 : tag[0] == 'b' ? -2 : tag[0] == 'r' ? -1 : 1;
      for (size_t after : optional_sep(text, start + tag.size(), " -")) {
        auto digits = read_digits(text, after);
        if (digits) out.push_back({digits->second, rank, digits->first});
        out.push_back({after, rank, 1});
      }
    }
    for (std::string_view word : {"final", "release"}) {
      if (starts_with_at(text, start, word)) out.push_back({start + word.size()});
    }
  }
  out.push_back({pos});
  return out;
}

// The ways of reading the optional revision part after `before`.
std::vector<Reading> read_revision(std::string_view text, const Reading& before) {
  std::vector<Reading> out;
  for (size_t start : optional_sep(text, before.pos, ". ")) {
    for (std::string_view word : {"r", "rev", "build"}) {
      if (!starts_with_at(text, start, word)) continue;
      for (size_t after : optional_sep(text, start + word.size(), " -")) {
        if (auto digits = read_digits(text, after)) {
          Reading r = before;
          r.pos = digits->second;
          r.revision = digits->first;
          out.push_back(r);
        }
      }
    }
  }
  out.push_back(before);
  return out;
}

// Whether the rest from `pos` is empty or an optional white-space character and "dev".
bool read_dev_to_end(std::string_view text, size_t pos) {
  if (pos == text.size()) return true;
  if (std::isspace(static_cast<unsigned char>(text[pos])) && text.substr(pos + 1) == "dev") {
    return true;
  }
  return text.substr(pos) == "dev";
}

std::string config_dir_for(const std::string& name) {
  platform::Env& env = platform::Env::get();
  std::optional<std::string> xdg = env.getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') {
    base = *xdg;
  } else {
    base = env.home_dir() + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + name;
}

}  // namespace

VersionTuple parse_version(std::string_view original) {
  std::string lowered(original);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view text = lowered;
  auto fail = [&]() -> VersionTuple { throw ValueError(format("Invalid version: %r", original)); };
  // A build without a release number (App's default version).
  if (text == "dev") return VersionTuple{};

  auto major = read_digits(text, 0);
  if (!major || major->second >= text.size() || text[major->second] != '.') return fail();
  auto minor = read_digits(text, major->second + 1);
  if (!minor) return fail();
  int patch = 0;
  size_t pos = minor->second;
  if (pos < text.size() && text[pos] == '.') {
    if (auto digits = read_digits(text, pos + 1)) {
      patch = digits->first;
      pos = digits->second;
    }
  }
  for (const Reading& pre : read_pre_release(text, pos)) {
    for (const Reading& full : read_revision(text, pre)) {
      if (read_dev_to_end(text, full.pos)) {
        return {major->first, minor->first, patch, full.rank, full.number, full.revision};
      }
    }
  }
  return fail();
}

App::App(std::string name, std::string version, Fields fields)
    : name_(std::move(name)),
      version_(std::move(version)),
      version_tuple_(parse_version(version_)),
      fields_(std::move(fields)),
      config_dir_(config_dir_for(name_)) {}

std::string App::field(const std::string& name) const {
  auto it = fields_.find(name);
  return it == fields_.end() ? std::string() : it->second;
}

std::string App::config_fn(const std::string& base_name) const {
  // The folder holds the settings key and the settings file: owner-only from the start.
  platform::make_dirs(config_dir_, 0700);
  return config_dir_ + "/" + base_name;
}

std::string App::platform() {
  return platform::system_description();
}

}  // namespace vesk::app
