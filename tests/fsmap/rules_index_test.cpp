#include "fsmap/rules_index.h"

#include <gtest/gtest.h>

#include "vesk/fs/disk_posix.h"

namespace fsmap {
namespace {

// What the editor's tree reads for one local folder.
struct Expected {
  const char* path;
  bool exact;
  const char* rule;  // the include rule's source, "-" + path for an exclusion, "" for none
  bool rule_exact;
  bool has_child_rule;
};

std::string describe(const EditorRulePtr& rule) {
  if (!rule) return "";
  return rule->include ? rule->rule.source_path : "-" + rule->excluded_path;
}

void check(const RulesIndex& index, const Expected& e) {
  SCOPED_TRACE(e.path);
  RulesIndex::Query found = index.query(vesk::fs::localfs()->ref(e.path));
  EXPECT_EQ(found.exact, e.exact);
  EXPECT_EQ(describe(found.node->rule()), e.rule);
  EXPECT_EQ(found.node->rule_exact(), e.rule_exact);
  EXPECT_EQ(found.node->has_child_rule(), e.has_child_rule);
}

JobRecord job_with(std::vector<std::string> includes, std::vector<std::string> excludes) {
  JobRecord job;
  for (std::string& source : includes) job.include_folders.push_back({source, "/H" + source, {}});
  job.exclude_folders = std::move(excludes);
  return job;
}

TEST(RulesIndexTest, RulesApplyDownwardsAndMarkTheWayUp) {
  // Includes first, then exclusions, as the editor indexes them; the inner include is set after
  // the outer one and the outer rule must not overwrite it.
  RulesIndex index =
      RulesIndex::for_job(job_with({"/home/bob/", "/home/bob/Music/Live/", "/srv/data/"},
                                   {"/home/bob/Music/", "/home/bob/.local/"}));

  const Expected cases[] = {
      {"/", true, "", false, true},
      {"/home/", true, "", false, true},
      {"/home/bob/", true, "/home/bob/", true, true},
      {"/home/bob/Music/", true, "-/home/bob/Music/", true, true},
      {"/home/bob/Music/Live/", true, "/home/bob/Music/Live/", true, false},
      {"/home/bob/Music/Live/2020/", false, "/home/bob/Music/Live/", true, false},
      {"/home/bob/.local/share/", false, "-/home/bob/.local/", true, false},
      {"/home/bob/Pictures/", false, "/home/bob/", true, true},
      {"/home/alice/", false, "", false, true},
      {"/srv/data/", true, "/srv/data/", true, false},
      {"/var/", false, "", false, true},
  };
  for (const Expected& e : cases) check(index, e);
}

TEST(RulesIndexTest, LaterRulesReachExistingAndNewNodes) {
  RulesIndex index;
  auto include = std::make_shared<const EditorRule>(EditorRule{true, {"/a/", "/H/a", {}}, {}});
  auto exclude = std::make_shared<const EditorRule>(EditorRule{false, {}, "/a/b/c/"});
  index.index_rule(std::vector<std::string>{"a", "b", "c"}, exclude);
  // Set above an existing rule: hands down to b, not to c, which has its own.
  index.index_rule("a", include);

  const RulesIndex::Node* a = index.query({"a"}).node;
  const RulesIndex::Node* b = index.query({"a", "b"}).node;
  EXPECT_EQ(b->rule(), include);
  EXPECT_FALSE(b->rule_exact());
  EXPECT_TRUE(b->has_child_rule());
  EXPECT_EQ(b->parent(), a);
  EXPECT_EQ(index.query({"a", "b", "c"}).node->rule(), exclude);

  // A node made later takes its parent's rule when it is made.
  index.index_rule(std::vector<std::string>{"a", "x", "y"}, exclude);
  EXPECT_EQ(index.query({"a", "x"}).node->rule(), include);
}

TEST(RulesIndexTest, PathsThatNameNoLocalFolderAreNotIndexed) {
  RulesIndex index = RulesIndex::for_job(
      job_with({"Documents/", "C:\\Users\\Bob\\", "/home/../etc/", "/ok/"}, {""}));
  EXPECT_EQ(index.root().subitems().size(), 1u);
  EXPECT_TRUE(index.query({"ok"}).exact);
}

}  // namespace
}  // namespace fsmap
