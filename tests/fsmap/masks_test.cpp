#include "fsmap/masks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "vesk/fs/disk_posix.h"

namespace fsmap {
namespace {

struct MaskCase {
  const char* mask;
  std::string name;
  bool match;
};

const MaskCase kMaskCases[] = {
    // Case and whole names.
    {"*.TMP", "a.tmp", true},
    {"*.TMP", "B.Tmp", true},
    {"*.tmp", "A.TMP", true},
    {"*.TMP", "a.tmpl", false},  // the whole name must match
    {"*.TMP", "x.tmp.bak", false},
    {"TMP", "atmp", false},
    {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", true},  // ÉTÉ / été: non-ASCII letters fold too
    // Stars.
    {"*", "anything", true},
    {"*", "", true},
    {"a*b*c", "aXXbYYc", true},
    {"a*b*c", "abc", true},
    {"a*b*c", "abcb", false},
    {"*a", "banana", true},
    {"**x", "x", true},
    // Question marks: one character, and a UTF-8 sequence is one character.
    {"?", "a", true},
    {"?", "", false},
    {"?", "ab", false},
    {"?", "\xC3\xA9", true},
    {"??", "\xC3\xA9", false},
    {"a?c", "a.c", true},
    // Names that are not UTF-8 (local names are bytes): a stray byte is one character.
    {"?", "\xFF", true},
    {"a?", "a\xC3", true},
    {"CAF\xE9*", "caf\xE9s", true},
    // Only the shortest form is a character: the overlong "a" is two stray bytes, not an "a".
    {"a", "\xC1\xA1", false},
    {"??", "\xC1\xA1", true},
    {"???", "\xED\xA0\x80", true},  // a surrogate's encoding is three stray bytes
    // Sets and ranges (compared in one case as well).
    {"[abc]x", "bx", true},
    {"[abc]x", "dx", false},
    {"[a-c]x", "Bx", true},
    {"[A-C]x", "bx", true},
    {"[!a]", "b", true},
    {"[!a]", "A", false},
    {"[!a-c]z", "dz", true},
    {"[0-9][0-9]", "42", true},
    {"[z-a]", "m", false},  // reversed range: nothing
    {"[a-]", "-", true},    // "-" last or first is a member
    {"[-a]", "-", true},
    {"[]]", "]", true},  // "]" first is a member
    {"[!]]", "]", false},
    {"[!]]", "a", true},
    {"[^a]", "^", true},  // "^" is no negation here
    // Brackets without an end, and no escape character.
    {"[", "[", true},
    {"a[b", "a[b", true},
    {"[!", "[!", true},
    {"[*]", "*", true},
    {"[*]", "a", false},
    {"[?]", "?", true},
    {"[[]", "[", true},
    {"a\\*", "a\\bc", true},  // a backslash is a name character
    {"a\\*", "a*", false},
    {"[\\]", "\\", true},
    // Empty masks.
    {"", "", true},
    {"", "a", false},
};

TEST(ExcludeMaskMatchTest, MatchesShellWildcardsOnWholeNamesIgnoringCase) {
  for (const MaskCase& c : kMaskCases) {
    SCOPED_TRACE(std::string("mask ") + c.mask + " name " + c.name);
    EXPECT_EQ(exclude_mask_match(c.name, {c.mask}), c.match);
  }
}

// The lists compiled once answer as the function does, and the function, which keeps the list it
// compiled last, answers right when the lists alternate.
TEST(ExcludeMaskMatchTest, CompiledListsAnswerTheSame) {
  std::vector<std::string> all;
  for (const MaskCase& c : kMaskCases) all.push_back(c.mask);
  const MaskList list(all);
  for (const MaskCase& c : kMaskCases) {
    SCOPED_TRACE(std::string("mask ") + c.mask + " name " + c.name);
    EXPECT_EQ(MaskList({c.mask}).match(c.name), c.match);
    if (c.match) {
      EXPECT_TRUE(list.match(c.name));
    }
  }
  const std::vector<std::string> tmp{"*.TMP"}, log{"*.LOG"};
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(exclude_mask_match("a.tmp", tmp));
    EXPECT_FALSE(exclude_mask_match("a.tmp", log));
    EXPECT_TRUE(exclude_mask_match("a.log", log));
    EXPECT_FALSE(exclude_mask_match("a.log", tmp));
  }
}

TEST(ExcludeMaskMatchTest, AnyMaskOfTheListMatches) {
  EXPECT_TRUE(exclude_mask_match("b.log", {"*.TMP", "*.LOG"}));
  EXPECT_FALSE(exclude_mask_match("b.txt", {"*.TMP", "*.LOG"}));
  EXPECT_FALSE(exclude_mask_match("b.txt", {}));
  // The editor keeps empty parts of the masks field: an empty mask excludes nothing.
  EXPECT_FALSE(exclude_mask_match("b.txt", {""}));
}

// A mask from the user can't make matching take exponential time.
TEST(ExcludeMaskMatchTest, ManyStarsStayFast) {
  const std::string name(4000, 'a');
  EXPECT_FALSE(exclude_mask_match(name, {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"}));
  EXPECT_TRUE(exclude_mask_match(name + "b", {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"}));
}

TEST(GlobalExcludeTest, NamesThatAreNeverBackedUp) {
  struct Case {
    const char* name;
    bool excluded;
  };
  const Case cases[] = {
      {"Temp", true},
      {"temp", true},
      {"TMP", true},
      {"Temporary", false},
      {"Temps", false},
      {"$Recycle.Bin", true},
      {"RECYCLER", true},
      {"System Volume Information", true},
      {"Config.Msi", true},
      {"MSOCache", true},
      {"Temporary Internet Files", true},
      {".cache", true},
      {"cache", false},
      {".Trash", true},
      {".Trash-1000", true},
      {"Trash", false},
      {"lost+found", true},
      {"Documents", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(global_exclude().match_name(c.name), c.excluded);
  }
}

TEST(GlobalExcludeTest, MatchesAnItemByItsBasename) {
  testing_support::TempDir dir;
  std::filesystem::create_directory(dir / "TEMP");
  EXPECT_TRUE(global_exclude().match(*vesk::fs::localfs()->lookup(dir / "TEMP/")));
  EXPECT_FALSE(global_exclude().match(*vesk::fs::localfs()->lookup(dir.path() + "/")));
  EXPECT_FALSE(global_exclude().match(*vesk::fs::localfs()->root()));
}

}  // namespace
}  // namespace fsmap
