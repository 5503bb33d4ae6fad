// What a run deletes from the store, and what it keeps: renames, local deletions with and without
// propagate_deletes, names that change between file and folder, missing and empty source folders.
#include <gtest/gtest.h>

#include "backup_fixture.h"

namespace backup_logic::testing {
namespace {

using DeletionTest = BackupTest;
using planning::TransferOutcome;
using Keys = std::set<std::string>;
using Lines = std::vector<std::string>;

TEST_F(DeletionTest, LocalDeletionsReachTheStoreOnlyWhenPropagated) {
  for (bool propagate : {true, false}) {
    SCOPED_TRACE(propagate ? "propagating" : "keeping");
    const std::string top = propagate ? "prop" : "keep";
    fsmap::JobRecord job = this->job(propagate);
    job.include_folders = {rule(top + "/", "/PC1/" + top)};
    make_local({top + "/a.txt", top + "/gone.txt", top + "/old/x.txt"});
    ASSERT_EQ(run(job).result.outcome, TransferOutcome::kSucceeded);

    std::filesystem::rename(local(top + "/a.txt"), local(top + "/A.txt"));  // case only
    remove_local(top + "/gone.txt");
    remove_local(top + "/old");
    RunReport second = run(job);
    ASSERT_EQ(second.result.outcome, TransferOutcome::kSucceeded) << second.result.status;
    EXPECT_EQ(second.copies(), Lines{"new /PC1/" + top + "/A.txt"});
    const std::string p = "PC1/" + top + "/";
    if (propagate) {
      EXPECT_EQ(second.deletions(),
                (Lines{"/PC1/prop/a.txt", "/PC1/prop/gone.txt", "/PC1/prop/old/"}));
      EXPECT_FALSE(record("/PC1/prop/a.txt"));
      EXPECT_FALSE(record("/PC1/prop/gone.txt"));
    } else {
      EXPECT_EQ(second.deletions(), Lines{});
      EXPECT_TRUE(record("/PC1/keep/a.txt"));
      EXPECT_TRUE(record("/PC1/keep/old/x.txt"));
    }
    Keys expected = {p + "A.txt"};
    if (!propagate) expected.insert({p + "a.txt", p + "gone.txt", p + "old/x.txt"});
    Keys keys;
    for (const std::string& key : stored_keys()) {
      if (key.starts_with(p)) keys.insert(key);
    }
    EXPECT_EQ(keys, expected);
  }
}

// The records say "file", but the store now holds a folder of that name (put there behind the
// records' back, by another computer or another tool): the local deletion of the file must not
// take the stored folder and everything below it, nor the reverse.
TEST_F(DeletionTest, ADeletionNeverTakesAStoredItemOfTheOtherKind) {
  make_local({"src/was-file", "src/was-folder/in.txt", "src/keep.txt"});
  ASSERT_EQ(run(job()).result.outcome, TransferOutcome::kSucceeded);
  bucket_->DELETE("PC1/src/was-file");
  store_directly("/PC1/src/was-file/theirs.txt", "another computer's file");
  bucket_->DELETE("PC1/src/was-folder/in.txt");
  bucket_->DELETE("PC1/src/was-folder/");
  store_directly("/PC1/src/was-folder", "another computer's file");

  remove_local("src/was-file");
  remove_local("src/was-folder");
  RunReport second = run(job());
  EXPECT_EQ(second.deletions(), Lines{});
  EXPECT_EQ(stored_content("/PC1/src/was-file/theirs.txt"), "another computer's file");
  EXPECT_EQ(stored_content("/PC1/src/was-folder"), "another computer's file");
  EXPECT_EQ(stored_content("/PC1/src/keep.txt"), "keep.txt");
}

// A name that changes between file and folder: one job propagating deletions, one keeping them.
class KindChangeTest : public BackupTest {
 protected:
  fsmap::JobRecord job_for(const std::string& top, bool propagate) {
    fsmap::JobRecord job = this->job(propagate);
    job.include_folders = {rule(top + "/", "/PC1/" + top)};
    return job;
  }
};

TEST_F(KindChangeTest, FileReplacedByFolder) {
  for (bool propagate : {true, false}) {
    SCOPED_TRACE(propagate ? "propagating" : "keeping");
    const std::string top = propagate ? "prop" : "keep";
    write_local(top + "/x", "a file");
    ASSERT_EQ(run(job_for(top, propagate)).result.outcome, TransferOutcome::kSucceeded);
    remove_local(top + "/x");
    make_local({top + "/x/f.txt"});

    RunReport second = run(job_for(top, propagate));
    ASSERT_EQ(second.result.outcome,
              propagate ? TransferOutcome::kSucceeded : TransferOutcome::kIncomplete)
        << second.result.status;
    if (propagate) {
      EXPECT_EQ(second.plan_log,
                (Lines{"Will delete /PC1/prop/x", "Will create folder: /PC1/prop/x/",
                       "[new] Will copy file: /PC1/prop/x/f.txt"}));
      EXPECT_TRUE(stored_keys().contains("PC1/prop/x/f.txt"));
      EXPECT_FALSE(stored_keys().contains("PC1/prop/x"));
      EXPECT_EQ(second.skipped, 0);
    } else {
      EXPECT_EQ(second.plan_log, Lines{"Not backing up " + local("keep/x/") +
                                       ": the target holds a file of that name, which is kept"});
      EXPECT_TRUE(stored_keys().contains("PC1/keep/x"));
      EXPECT_EQ(second.skipped, 1);
    }
  }
}

TEST_F(KindChangeTest, FolderReplacedByFile) {
  for (bool propagate : {true, false}) {
    SCOPED_TRACE(propagate ? "propagating" : "keeping");
    const std::string top = propagate ? "prop" : "keep";
    make_local({top + "/y/g.txt"});
    ASSERT_EQ(run(job_for(top, propagate)).result.outcome, TransferOutcome::kSucceeded);
    remove_local(top + "/y");
    write_local(top + "/y", "now a file");

    RunReport second = run(job_for(top, propagate));
    ASSERT_EQ(second.result.outcome,
              propagate ? TransferOutcome::kSucceeded : TransferOutcome::kIncomplete)
        << second.result.status;
    if (propagate) {
      EXPECT_EQ(second.plan_log,
                (Lines{"Will delete /PC1/prop/y/", "[new] Will copy file: /PC1/prop/y"}));
      EXPECT_EQ(stored_content("/PC1/prop/y"), "now a file");
      EXPECT_FALSE(stored_keys().contains("PC1/prop/y/g.txt"));
      EXPECT_EQ(record("/PC1/prop/y")->size(), 10);
    } else {
      EXPECT_EQ(second.plan_log, Lines{"Not backing up " + local("keep/y") +
                                       ": the target holds a folder of that name, which is kept"});
      EXPECT_TRUE(stored_keys().contains("PC1/keep/y/g.txt"));
    }
  }
}

TEST_F(DeletionTest, RemovedSourceFolderLeavesItsTargetUntouched) {
  make_local({"src/a.txt", "src/sub/b.txt"});
  ASSERT_EQ(run(job()).result.outcome, TransferOutcome::kSucceeded);
  const Keys before = stored_keys();
  remove_local("src");

  RunReport second = run(job());
  ASSERT_EQ(second.result.outcome, TransferOutcome::kIncomplete) << second.result.status;
  EXPECT_EQ(second.plan_log,
            Lines{"Error listing " + local("src/") +
                  " (Source folder is missing: " + local("src/") + "). Keeping target intact."});
  EXPECT_EQ(second.skipped, 1) << "nothing of the rule was backed up";
  EXPECT_EQ(stored_keys(), before);
  EXPECT_TRUE(record("/PC1/src/sub/b.txt"));
}

TEST_F(DeletionTest, FoldersThatCantBeListedKeepTheirTargets) {
  make_local({"src/sub/a.txt", "src/x"});
  ASSERT_EQ(run(job()).result.outcome, TransferOutcome::kSucceeded);
  const Keys before = stored_keys();
  remove_local("src/sub/a.txt");
  remove_local("src/x");
  make_local({"src/x/f.txt"});  // a file replaced by a folder, which can't be read
  env_.refuse(local("src/sub/"));
  env_.refuse(local("src/x/"));

  RunReport second = run(job());
  ASSERT_EQ(second.result.outcome, TransferOutcome::kIncomplete) << second.result.status;
  ASSERT_EQ(second.plan_log.size(), 2u) << ::testing::PrintToString(second.plan_log);
  EXPECT_TRUE(second.plan_log[0].starts_with("Error listing " + local("src/sub/") + " ("));
  EXPECT_TRUE(second.plan_log[1].starts_with("Error listing " + local("src/x/") + " ("));
  EXPECT_TRUE(second.plan_log[1].ends_with("). Keeping target intact."));
  EXPECT_EQ(second.skipped, 2);
  EXPECT_EQ(stored_keys(), before);
}

// An unmounted disk's mount point is an empty folder: its backup must not be emptied.
TEST_F(DeletionTest, EmptySourceFolderKeepsItsTargetWhileEmptiedSubfoldersPropagate) {
  make_local({"src/a.txt", "src/sub/b.txt"});
  ASSERT_EQ(run(job()).result.outcome, TransferOutcome::kSucceeded);

  remove_local("src/sub/b.txt");  // an ordinary emptied folder: carried over
  RunReport second = run(job());
  EXPECT_EQ(second.deletions(), Lines{"/PC1/src/sub/b.txt"});

  remove_local("src/a.txt");
  remove_local("src/sub");  // the rule's own folder is empty now
  const Keys before = stored_keys();
  RunReport third = run(job());
  ASSERT_EQ(third.result.outcome, TransferOutcome::kIncomplete) << third.result.status;
  EXPECT_EQ(third.plan_log,
            Lines{"Source folder " + local("src/") +
                  " is empty, but its backup /PC1/src/ is not (is a disk not mounted?). Local "
                  "deletions are not carried over. Keeping target intact."});
  EXPECT_EQ(stored_keys(), before);
  EXPECT_TRUE(record("/PC1/src/a.txt"));

  make_local({"src/new.txt"});  // content again: deletions are carried over again
  RunReport fourth = run(job());
  EXPECT_EQ(fourth.copies(), Lines{"new /PC1/src/new.txt"});
  EXPECT_EQ(fourth.deletions(), (Lines{"/PC1/src/a.txt", "/PC1/src/sub/"}));
}

}  // namespace
}  // namespace backup_logic::testing
