/*
 * Tests the version grammar with tables of texts, then App itself: the settings folder it picks
 * from the environment, the mode of the folder it creates, its default version and its lookup
 * through context states. The folder tests put a VarsEnv in place through ScopedEnv before they
 * build an App, so the outcome depends on the chosen variables and home folder.
 */
#include "vesk/app/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "platform/env.h"
#include "support/temp_dir.h"
#include "vesk/context/state.h"
#include "vesk/errors.h"

namespace vesk::app {
namespace {

// The expected tuple holds three version numbers, the rank of the tag, the number of the tag and
// the revision: "3.1.4 RC-7 build 12" gives 3, 1, 4, -1, 7, 12. The ranks run from -3 for "a" over
// 0 for a final version to 1 for "sp". A tag without digits counts as number 1, so "2.0b" ends in
// -2, 1, 0.
struct VersionCase {
  const char* text;
  VersionTuple expected;
};

TEST(ParseVersionTest, ReadsEveryPartOfTheGrammar) {
  const VersionCase cases[] = {
      {"1.1 r3448", {1, 1, 0, 0, 0, 3448}},
      {"1.1 dev", {1, 1, 0, 0, 0, 0}},
      {"1.1dev", {1, 1, 0, 0, 0, 0}},
      {"2.0b", {2, 0, 0, -2, 1, 0}},
      {"2.0 beta", {2, 0, 0, -2, 1, 0}},
      {"2.0.3a2", {2, 0, 3, -3, 2, 0}},
      {"3.1.4 RC-7 build 12", {3, 1, 4, -1, 7, 12}},
      {"1.0 final", {1, 0, 0, 0, 0, 0}},
      {"1.0.release.rev-9", {1, 0, 0, 0, 0, 9}},
      {"1.2 sp 3", {1, 2, 0, 1, 3, 0}},
      // "b" would read as a beta tag; only the whole text decides that it is "build".
      {"1.0 build7", {1, 0, 0, 0, 0, 7}},
      {"1.0b build7", {1, 0, 0, -2, 1, 7}},
      {"dev", {0, 0, 0, 0, 0, 0}},  // App's default version
      {"DEV", {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.expected);
  }
}

TEST(ParseVersionTest, RejectsTextsOutsideTheGrammar) {
  for (const char* text : {"", "1", "1.", ".1", "1.1 r", "1.1 x", "v1.1", "1.1  dev", "1.1 r3448 ",
                           "1.1.1.1", "2.0-alpha"}) {  // "-" separates a tag from its digits only
    SCOPED_TRACE(text);
    try {
      parse_version(text);
      // Reached only when parse_version did not throw. ADD_FAILURE records that and lets the loop
      // go on to the next text.
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("Invalid version"), std::string::npos);
    }
  }
}

// An Env with chosen environment variables and home folder.
class VarsEnv : public platform::EnvWrapper {
 public:
  VarsEnv() : EnvWrapper(platform::posix_env()) {}
  std::map<std::string, std::string> vars;
  std::string home;
  std::optional<std::string> getenv(const std::string& name) override {
    auto it = vars.find(name);
    // A name missing from the map is unset, while an entry holding an empty text is set but empty.
    // The folder test needs both cases.
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  std::string home_dir() override { return home; }
};

TEST(AppTest, SettingsFolderFollowsXdgConfigHomeWhenItIsAnAbsolutePath) {
  testing_support::TempDir dir;
  VarsEnv env;
  env.home = dir / "home";
  platform::ScopedEnv scoped(env);
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
  };
  const Case cases[] = {
      {dir / "xdg", dir / "xdg/Brenvik"},
      {dir / "xdg/", dir / "xdg/Brenvik"},
      {std::nullopt, dir / "home/.config/Brenvik"},
      {"", dir / "home/.config/Brenvik"},
      {"relative/path", dir / "home/.config/Brenvik"},  // not absolute: ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("<unset>"));
    // The environment outlives each case. Without this the unset case would still see the folder
    // of the case before it.
    env.vars.clear();
    if (c.xdg) env.vars["XDG_CONFIG_HOME"] = *c.xdg;
    App app("Brenvik", "1.1 r3448");
    EXPECT_EQ(app.config_dir(), c.expected);
  }
}

TEST(AppTest, ConfigFnCreatesTheSettingsFolderForTheOwnerOnly) {
  testing_support::TempDir dir;
  VarsEnv env;
  // Neither "a" nor "a/b" exists yet, so config_fn has to create the missing parents too.
  env.vars["XDG_CONFIG_HOME"] = dir / "a/b";
  platform::ScopedEnv scoped(env);
  App app("Brenvik", "1.1 r3448", {{"website", "https://example.org/"}});
  EXPECT_EQ(app.config_fn("config.json"), dir / "a/b/Brenvik/config.json");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a/b/Brenvik").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(app.website(), "https://example.org/");
  EXPECT_EQ(app.field("nothing"), "");
  EXPECT_EQ(app.version_tuple(), (VersionTuple{1, 1, 0, 0, 0, 3448}));
  EXPECT_FALSE(App::platform().empty());
}

TEST(AppTest, TheDefaultVersionIsAccepted) {
  App app("Brenvik");
  EXPECT_EQ(app.version(), "dev");
  EXPECT_EQ(app.version_tuple(), (VersionTuple{0, 0, 0, 0, 0, 0}));
}

TEST(AppTest, IsAServiceWithoutDefaultThatAnswersInEveryStateBelowTheActivation) {
  // The current state is kept so that the last line can make it current again. The App is
  // activated in a fresh child of the root, away from the state the test started in.
  auto previous = context::State::get();
  auto base = context::State::root()->child();
  base->swap();
  EXPECT_THROW(App::get(), RuntimeError);
  App::activate("Brenvik", "1.1 r3448");
  auto child = base->child();
  child->swap();
  // No App was activated in the child itself, so the lookup has to find the one in its parent.
  EXPECT_EQ(App::get()->name(), "Brenvik");
  previous->swap();
}

}  // namespace
}  // namespace vesk::app
