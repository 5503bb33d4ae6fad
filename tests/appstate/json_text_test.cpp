// The settings file's JSON layout, checked against Python's json module as an oracle.
#include "appstate/json_text.h"

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "vesk/errors.h"

namespace appstate {
namespace {

using nlohmann::json;

TEST(JsonTextTest, WritesWhatPythonsJsonDumpsWrites) {
  testing_support::TempDir dir;
  // Covers nesting, escapes, characters outside ASCII and number forms. 9007199254740993 is 2^53 +
  // 1, which would come back changed if it passed through a double.
  const json cases[] = {
      json::object(),
      json::array(),
      json{{"a", 1}, {"b", {true, false, nullptr}}, {"c", {{"d", "e"}}}},
      json{{"s3_cred", {{"id", "AKID"}, {"secret", "x/y+z"}}}},
      json("quotes \" and \\ backslash, / slash"),
      json("controls \n \r \t \b \f \x01 \x1f and DEL \x7f"),
      json("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"),  // two-byte, three-byte, astral
      json({0, -1, 3448, 9007199254740993LL, 0.5, -2.25, 1e100, 1.0}),
  };
  for (const json& value : cases) {
    SCOPED_TRACE(value.dump());
    std::string ours = dump_json_line(value);
    // Python is given the library's own dump, not our text, so a mistake in dump_json_line() can't
    // feed into the expected result.
    appstate_tests::spit(dir / "value.json", value.dump());
    std::string python = appstate_tests::run_command(
        "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), "
        "sort_keys=True))' '" +
        (dir / "value.json") + "'");
    EXPECT_EQ(ours, python);
    EXPECT_EQ(json::parse(ours), value);
  }
}

TEST(JsonTextTest, RefusesTextsThatAreNotUtf8) {
  // A byte that never occurs in UTF-8, a lead byte without its follower, an overlong form of '/',
  // an encoded surrogate, and a three-byte character cut off at the end.
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "a\xe2\x82"}) {
    json value = json::object();
    value["k"] = std::string(bad);
    EXPECT_THROW(dump_json_line(value), vesk::ValueError) << bad;
  }
}

}  // namespace
}  // namespace appstate
