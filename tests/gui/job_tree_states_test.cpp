// The folder states of the job editor's tree and the changes a click on a folder's icon makes,
// for tables of rule sets over a small folder tree on disk, without the toolkit.
#include "gui/job_tree_states.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fsmap/default_target.h"
#include "support/temp_dir.h"
#include "vesk/errors.h"

namespace {

using gui::FolderState;
using S = gui::FolderState;

// base/Data/{Temp/x, Old, Photos/Raw, Docs/Cache}
class JobTreeStatesTest : public testing::Test {
 protected:
  // create_directories also makes the parents, so "Data/Temp/x" gives Data and Data/Temp too.
  void SetUp() override {
    for (const char* sub : {"Data/Temp/x", "Data/Old", "Data/Photos/Raw", "Data/Docs/Cache"}) {
      std::filesystem::create_directories(dir_ / sub);
    }
  }
  // The local path of a folder below the temporary folder ("" is the folder itself).
  std::string folder(const std::string& sub) const {
    // Folder paths end in "/": with a temporary folder /tmp/t, "Data" gives "/tmp/t/Data/" and ""
    // gives "/tmp/t/", without a doubled slash.
    return dir_.path() + "/" + (sub.empty() ? "" : sub + "/");
  }
  // Starts from the rule new_rule makes for the path, then replaces its masks, with an empty list
  // when none are given.
  fsmap::RuleRecord include(const std::string& sub, std::vector<std::string> masks = {}) const {
    fsmap::RuleRecord rule = fsmap::new_rule(folder(sub));
    rule.exclude_masks = std::move(masks);
    return rule;
  }

  testing_support::TempDir dir_;
};

// Each case builds a job from its rules and checks the state of several folders against one index.
// Some of the paths, such as Data/Old/deeper, are not among the folders SetUp makes; they are
// asked about by path alone.
TEST_F(JobTreeStatesTest, StatesOfFoldersForRuleSets) {
  struct Case {
    const char* what;
    std::vector<fsmap::RuleRecord> includes;
    std::vector<std::string> excludes;  // below the temporary folder
    std::vector<std::pair<std::string, FolderState>> expected;
  };
  // The cases pin down which rule wins. A folder's own exclusion beats its own inclusion, an
  // explicit include beats an exclusion or mask match from above, and below an excluded or masked
  // folder nothing applies until a nested include starts again.
  const std::vector<Case> cases = {
      {"no rules", {}, {}, {{"", S::kDoesntApply}, {"Data", S::kDoesntApply}}},
      {"an included folder",
       {include("Data")},
       {},
       {{"", S::kHasChildWithARule},
        {"Data", S::kIncludedExplicitly},
        {"Data/Old", S::kIncluded},
        {"Data/Photos/Raw", S::kIncluded}}},
      {"global exclusion list: Temp and what lies below it",
       {include("Data")},
       {},
       {{"Data/Temp", S::kExcludedByMatch}, {"Data/Temp/x", S::kDoesntApply}}},
      {"an excluded child, and a folder below it",
       {include("Data")},
       {"Data/Old"},
       {{"Data", S::kIncludedExplicitly},
        {"Data/Old", S::kExcludedExplicitly},
        {"Data/Old/deeper", S::kDoesntApply},
        {"Data/Photos", S::kIncluded}}},
      {"a mask match, in any case, and below it",
       {include("Data", {"CACHE", "RA?"})},
       {},
       {{"Data/Docs/Cache", S::kExcludedByMatch},
        {"Data/Docs/Cache/inner", S::kDoesntApply},
        {"Data/Photos/Raw", S::kExcludedByMatch},
        {"Data/Photos", S::kIncluded}}},
      {"an empty mask matches nothing",
       {include("Data", {""})},
       {},
       {{"Data/Docs/Cache", S::kIncluded}}},
      {"a nested include below an included folder",
       {include("Data"), include("Data/Photos/Raw")},
       {},
       {{"Data", S::kIncludedExplicitly},
        {"Data/Photos", S::kIncluded},
        {"Data/Photos/Raw", S::kIncludedExplicitly},
        {"Data/Docs", S::kIncluded}}},
      {"a nested include below an excluded folder",
       {include("Data"), include("Data/Old/keep")},
       {"Data/Old"},
       {{"Data/Old", S::kExcludedExplicitly},
        {"Data/Old/keep", S::kIncludedExplicitly},
        {"Data/Old/other", S::kDoesntApply}}},
      {"a nested include below a masked folder sets its own masks",
       {include("Data", {"CACHE"}), include("Data/Docs/Cache")},
       {},
       {{"Data/Docs/Cache", S::kIncludedExplicitly}, {"Data/Docs/Cache/y", S::kIncluded}}},
      {"a folder both included and excluded shows the exclusion",
       {include("Data")},
       {"Data"},
       {{"Data", S::kExcludedExplicitly}, {"Data/Old", S::kDoesntApply}}},
      {"a folder on the way to an excluded folder only",
       {},
       {"Data/Old"},
       {{"Data", S::kHasChildWithARule}, {"Data/Old", S::kExcludedExplicitly}}},
      {"a UNC rule does not reach the tree",
       {fsmap::RuleRecord{"\\\\server\\share\\", "/H/share", {}}},
       {},
       {{"", S::kDoesntApply}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fsmap::JobRecord job;
    job.include_folders = c.includes;
    // Excludes are written relative to the temporary folder in the table and become full paths
    // with a final "/" here, the same form folder gives to the paths asked about.
    for (const std::string& sub : c.excludes) job.exclude_folders.push_back(folder(sub));
    const fsmap::RulesIndex index = gui::tree_index(job);
    for (const auto& [sub, state] : c.expected) {
      SCOPED_TRACE(sub);
      EXPECT_EQ(gui::decide(index, folder(sub)), state);
    }
  }
}

// One job is carried through the whole sequence, so each step depends on the rules left by the
// clicks before it.
TEST_F(JobTreeStatesTest, ClicksAddAndRemoveRulesAndASecondClickUndoes) {
  fsmap::JobRecord job;
  // The state is worked out afresh from the job's current rules before each click, because that
  // state decides whether apply_click adds or removes a rule. An index kept from an earlier click
  // would turn the second click on Data/Old into another exclusion.
  auto click = [&](const std::string& sub) {
    gui::apply_click(job, folder(sub), gui::decide(gui::tree_index(job), folder(sub)));
  };
  auto state = [&](const std::string& sub) {
    return gui::decide(gui::tree_index(job), folder(sub));
  };

  click("Data");
  // Fatal, since the next line reads the first element.
  ASSERT_EQ(job.include_folders.size(), 1u);
  EXPECT_EQ(job.include_folders[0], fsmap::new_rule(folder("Data")));
  EXPECT_EQ(state("Data"), S::kIncludedExplicitly);
  EXPECT_EQ(state(""), S::kHasChildWithARule);

  click("Data/Old");  // included via parent: excluded
  EXPECT_EQ(job.exclude_folders, std::vector<std::string>{folder("Data/Old")});
  EXPECT_EQ(state("Data/Old"), S::kExcludedExplicitly);
  click("Data/Old");  // the exclusion goes again
  EXPECT_TRUE(job.exclude_folders.empty());
  EXPECT_EQ(state("Data/Old"), S::kIncluded);

  click("Data/Temp");  // excluded by a name: included explicitly
  ASSERT_EQ(job.include_folders.size(), 2u);
  EXPECT_EQ(job.include_folders[1].source_path, folder("Data/Temp"));
  EXPECT_EQ(state("Data/Temp"), S::kIncludedExplicitly);

  // At this point the list holds Data and Data/Temp, so the temporary folder itself becomes the
  // third include.
  click("");  // has included child: included as well
  EXPECT_EQ(job.include_folders.size(), 3u);

  // All three folders now carry a rule of their own, so each click takes away just that rule, even
  // while a parent is still included: three includes go down to none.
  click("Data");
  click("Data/Temp");
  click("");
  EXPECT_TRUE(job.include_folders.empty());
  EXPECT_EQ(state("Data"), S::kDoesntApply);
}

// Deciding a state and removing a rule treat paths differently: decide matches a stored path
// without its final "/", while apply_click needs the stored text to equal the clicked path.
TEST_F(JobTreeStatesTest, ARuleStoredAsADifferentTextIsNotFoundAndNothingChanges) {
  fsmap::JobRecord job;
  std::string typed = folder("Data");
  typed.pop_back();  // typed without the final "/"
  job.include_folders.push_back(fsmap::RuleRecord{typed, "/H/Data", {}});
  EXPECT_EQ(gui::decide(gui::tree_index(job), folder("Data")), S::kIncludedExplicitly);
  // A copy to compare with afterwards, showing that the failed removal left the whole record as it
  // was.
  const fsmap::JobRecord before = job;
  try {
    gui::apply_click(job, folder("Data"), S::kIncludedExplicitly);
    // Reached only if apply_click returns normally. FAIL records the failure and leaves the test
    // by return, so the catch below doesn't swallow it.
    FAIL() << "no error";
  } catch (const vesk::ValueError& e) {
    EXPECT_STREQ(e.what(), "Rule not found");
  }
  EXPECT_EQ(job, before);

  // Gives ".../Data/Old", which decide still takes for the folder ".../Data/Old/", while the
  // removal finds no equal text and throws, leaving the one exclusion in place.
  job.exclude_folders.push_back(typed + "/Old");  // likewise without the final "/"
  EXPECT_EQ(gui::decide(gui::tree_index(job), folder("Data/Old")), S::kExcludedExplicitly);
  EXPECT_THROW(gui::apply_click(job, folder("Data/Old"), S::kExcludedExplicitly), vesk::ValueError);
  EXPECT_EQ(job.exclude_folders.size(), 1u);
}

// The text is split at each ";" before the parts are stripped and upper-cased, and empty parts are
// kept: "a;;b" gives three masks, the middle one empty.
TEST(JobTreeMasksTest, MasksFieldIsSplitStrippedAndUpperCased) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"*.tmp", {"*.TMP"}},
      {"  *.tmp ;cache; Thumbs.db  ", {"*.TMP", "CACHE", "THUMBS.DB"}},
      {"", {""}},  // one empty mask, which matches no folder
      {"a;;b", {"A", "", "B"}},
      {"a;", {"A", ""}},
  };
  for (const auto& [text, masks] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(gui::parse_masks(text), masks);
  }
  // Joining puts a space after each ";", which parse_masks strips again. An empty list doesn't
  // come back the same: it joins to "", which parses to one empty mask.
  EXPECT_EQ(gui::join_masks({"*.TMP", "CACHE"}), "*.TMP; CACHE");
  EXPECT_EQ(gui::join_masks({}), "");
}

}  // namespace
