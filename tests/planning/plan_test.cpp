#include "planning/plan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "planning/planning_support.h"
#include "support/log_capture.h"
#include "vesk/errors.h"

namespace planning {
namespace {

using planning_testing::ScriptedFs;
using vesk::fs::ItemPtr;

class PlanTest : public ::testing::Test {
 protected:
  PlanTest() {
    source_->add_file("/docs/a.txt", "alpha");
    source_->add_file("/docs/sub/b.txt", "bravo!");
    source_->add_file("/docs/sub/deeper/c.txt", "charlie");
  }

  void run() {
    plan_.finish_planning();
    plan_.execute();
  }
  // An action that notes its name when it runs.
  void add_noting(const std::string& name) {
    plan_.add_action([this, name] { ran_.push_back(name); });
  }

  std::shared_ptr<ScriptedFs> source_ = ScriptedFs::create();
  std::shared_ptr<ScriptedFs> target_ = ScriptedFs::create();
  std::shared_ptr<PlanProcess> process_ = std::make_shared<PlanProcess>();
  Plan plan_{process_};
  std::vector<std::string> ran_;
  testing_support::LogCapture warnings_{"planning"};
};

TEST_F(PlanTest, CopyFolderRecreatesTheTreeUnderTheTargetParent) {
  plan_.copy(source_->lookup("/docs/"), target_->ref("/backup/"));
  // mkdir docs, a.txt, mkdir sub, b.txt, mkdir deeper, c.txt
  EXPECT_EQ(process_->itotal().val(), 6);
  EXPECT_EQ(process_->ttotal().read(), 5 + 6 + 7);
  run();
  EXPECT_EQ(target_->content("/backup/docs/a.txt"), "alpha");
  EXPECT_EQ(target_->content("/backup/docs/sub/b.txt"), "bravo!");
  EXPECT_EQ(target_->content("/backup/docs/sub/deeper/c.txt"), "charlie");
  EXPECT_EQ(process_->idone().val(), 6);
  EXPECT_EQ(process_->tdone().read(), 5 + 6 + 7);
  EXPECT_TRUE(warnings_.records().empty());
}

TEST_F(PlanTest, FolderIsMadeOnceHoweverManyCopiesGoIntoIt) {
  plan_.copy_file(source_->lookup("/docs/a.txt"), target_->ref("/in/"));
  plan_.copy_file(source_->lookup("/docs/sub/b.txt"), target_->ref("/in/"));  // same place
  plan_.copy_file(source_->lookup("/docs/sub/deeper/c.txt"), target_->ref("/in/c"));
  plan_.mkdir(target_->ref("/in"), true);  // a folder reference either way
  EXPECT_EQ(process_->itotal().val(), 1 + 3);
  // The folder action comes first, or the copies would find no parent.
  run();
  EXPECT_EQ(target_->content("/in/a.txt"), "alpha");
  EXPECT_EQ(target_->content("/in/b.txt"), "bravo!");
  EXPECT_EQ(target_->content("/in/c"), "charlie");
  EXPECT_EQ(target_->memory().folders_created, 1);
  EXPECT_TRUE(warnings_.records().empty());
}

// Names are case-sensitive: folders whose names differ only in case are two folders, each made
// and each receiving its own files.
TEST_F(PlanTest, FoldersWhoseNamesDifferInCaseAreEachMade) {
  auto source = ScriptedFs::create();
  source->add_file("/names/Docs/upper.txt", "upper");
  source->add_file("/names/docs/lower.txt", "lower");
  source->add_file("/names/docs/Lower.txt", "Lower");
  plan_.copy(source->lookup("/names/"), target_->ref("/restored/"));
  run();
  EXPECT_EQ(target_->content("/restored/names/Docs/upper.txt"), "upper");
  EXPECT_EQ(target_->content("/restored/names/docs/lower.txt"), "lower");
  EXPECT_EQ(target_->content("/restored/names/docs/Lower.txt"), "Lower");
  EXPECT_EQ(target_->memory().folders_created, 4) << "restored, names, Docs and docs";
}

TEST_F(PlanTest, CopyFileIntoAFolderItemKeepsTheSourceName) {
  target_->memory().add_file("/here/old.txt", "x");
  plan_.copy_file(source_->lookup("/docs/a.txt"), target_->lookup("/here/"));
  plan_.copy_file(source_->lookup("/docs/sub/b.txt"), target_->lookup("/here/old.txt"));
  run();
  EXPECT_EQ(target_->content("/here/a.txt"), "alpha");
  EXPECT_EQ(target_->content("/here/old.txt"), "bravo!");
}

TEST_F(PlanTest, DeleteQueuesChildrenBeforeTheirFolderAndEachItemOnce) {
  ItemPtr docs = source_->lookup("/docs/");
  plan_.delete_item(source_->lookup("/docs/sub/b.txt"));
  plan_.delete_item(docs);
  plan_.delete_item(source_->lookup("/docs/"));
  // b.txt, a.txt, c.txt, deeper, sub, docs: a folder is removed only once emptied (removing a
  // folder that still holds something would fail the transfer).
  EXPECT_EQ(process_->itotal().val(), 6);
  run();
  EXPECT_FALSE(source_->contains("/docs/"));
  EXPECT_EQ(process_->idone().val(), 6);
}

TEST_F(PlanTest, ActionsRunInTheOrderQueued) {
  add_noting("first");
  plan_.mkdir(target_->ref("/made/"));
  add_noting("second");
  run();
  EXPECT_EQ(ran_, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(target_->contains("/made/"));
  EXPECT_EQ(process_->status(), "Creating folder /made/");
}

TEST_F(PlanTest, CancelStopsBeforeTheNextAction) {
  add_noting("first");
  plan_.add_action([this] { process_->cancel(); });
  add_noting("never");
  run();  // ends without an error: the process says it was cancelled
  EXPECT_EQ(ran_, (std::vector<std::string>{"first"}));
  EXPECT_EQ(process_->idone().val(), 2);
}

TEST_F(PlanTest, CancelDuringPlanningStopsAtTheNextChild) {
  process_->cancel();
  EXPECT_THROW(plan_.copy(source_->lookup("/docs/"), target_->ref("/")), vesk::ProcessCancelled);
  EXPECT_THROW(plan_.delete_item(source_->lookup("/docs/")), vesk::ProcessCancelled);
}

TEST_F(PlanTest, FailingActionEndsExecution) {
  add_noting("first");
  plan_.add_action([] { throw vesk::RuntimeError("store refused"); });
  add_noting("never");
  plan_.finish_planning();
  EXPECT_THROW(plan_.execute(), vesk::RuntimeError);
  EXPECT_EQ(ran_, (std::vector<std::string>{"first"}));
  EXPECT_EQ(process_->idone().val(), 1);
}

// One item that can't be done (a folder that can't be made, a source folder that can't be listed,
// a file whose size can't be read) is skipped and named; the rest of the plan goes on.
TEST_F(PlanTest, OneFailingItemIsSkippedAndTheRestGoesOn) {
  source_->add_file("/docs/unlistable/x.txt", "x");
  source_->add_file("/docs/unreadable.txt", "its size can't be read");
  source_->item_faults["/docs/unlistable/"] = [] { throw vesk::IOError("Permission denied"); };
  source_->item_faults["/docs/unreadable.txt"] = [] { throw vesk::IOError("Input/output error"); };
  target_->item_faults["/out/docs/sub/"] = [] {
    throw vesk::IOError("File name too long", ENAMETOOLONG);
  };
  plan_.copy(source_->lookup("/docs/"), target_->ref("/out/"));
  run();
  EXPECT_EQ(target_->content("/out/docs/a.txt"), "alpha");
  EXPECT_EQ(process_->idone().val(), process_->itotal().val()) << "the plan ran to its end";
  // Actions in flight at once end in any order.
  std::multiset<std::string> skipped;
  for (const Skip& skip : process_->skips()) skipped.insert(skip.path + ": " + skip.reason);
  EXPECT_EQ(skipped, (std::multiset<std::string>{
                         "/docs/unlistable/: Permission denied",
                         "/docs/unreadable.txt: Input/output error",
                         "/out/docs/sub/: File name too long",
                         "/docs/sub/b.txt: sub",  // no folder to go into (the store's text)
                         "/out/docs/sub/deeper/: File name too long",
                         "/docs/sub/deeper/c.txt: sub",
                     }));
}

}  // namespace
}  // namespace planning
