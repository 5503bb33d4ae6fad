// The application's identity: its name, its version and the per-user settings folder. One
// instance is activated by the application entry in the main thread's base context, so that it
// answers in every thread:
//
//   App::activate("Brenvik", "1.1 r3448", App::Fields{{"website", "https://..."}});
//   std::string fn = App::get()->config_fn("config.json");
//
// App is a context service without a default instance: App::get() before activation raises
// RuntimeError "App service doesn't have a default instance". Instances are immutable after
// construction and safe to share between threads; config_fn() may create folders and is safe to
// call concurrently (concurrent creation of the same folder is tolerated).
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "vesk/context/service.h"

namespace vesk::app {

// (major, minor, patch, pre-release rank, pre-release number, revision).
using VersionTuple = std::array<int, 6>;

// Reads a version text: "1.1 r3448" gives (1, 1, 0, 0, 0, 3448), "1.1 dev" (1, 1, 0, 0, 0, 0),
// "2.0b" (2, 0, 0, -2, 1, 0), "dev" alone all zeros. Accepted, ignoring case: "dev", or major "."
// minor ["." patch], then
// optionally (after an optional "." or space) a pre-release tag "a", "alpha", "b", "beta", "rc"
// or "sp" with an optional space or "-" and optional digits, or the word "final" or "release";
// then optionally (after an optional "." or space) "r", "rev" or "build", an optional space or
// "-" and digits; then optionally one white-space character and "dev". Ranks: a -3, b -2, rc -1,
// none/final/release 0, sp 1; a tag without digits counts 1. ValueError "Invalid version: %r"
// for any other text.
VersionTuple parse_version(std::string_view text);

class App : public context::ServiceStub<App> {
 public:
  static constexpr const char* kServiceName = "App";
  using Fields = std::map<std::string, std::string>;

  // `fields` are further named values of the identity (the entry passes "website"). The version
  // must satisfy parse_version(). The settings folder is fixed here (see config_dir()).
  explicit App(std::string name, std::string version = "dev", Fields fields = {});

  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  const VersionTuple& version_tuple() const { return version_tuple_; }
  // A further field; "" when it was not given.
  std::string field(const std::string& name) const;
  std::string website() const { return field("website"); }

  // The settings folder: "$XDG_CONFIG_HOME/<name>", or "<home>/.config/<name>" when that
  // variable is unset, empty or not an absolute path (as the XDG base directory rules say).
  const std::string& config_dir() const { return config_dir_; }
  // The settings folder joined with `base_name`. Creates the settings folder (and its missing
  // parents) with owner-only permissions when it does not exist; IOError when that fails.
  std::string config_fn(const std::string& base_name) const;

  // Always true: the program runs as the built product (there is no development runtime).
  static constexpr bool frozen() { return true; }
  // One line describing the operating system (platform::system_description()).
  static std::string platform();

 private:
  std::string name_;
  std::string version_;
  VersionTuple version_tuple_;
  Fields fields_;
  std::string config_dir_;
};

}  // namespace vesk::app
