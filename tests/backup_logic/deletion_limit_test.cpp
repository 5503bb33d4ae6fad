// The deletion limit: a run whose deletions would take more than the job's share or number of its
// stored files deletes none of them, uploads what is new, and ends incomplete; within the limit,
// with the limit lifted, or when the run's question is answered yes, it deletes.
#include "backup_logic/deletion_limit.h"

#include <gtest/gtest.h>

#include "backup_fixture.h"

namespace backup_logic::testing {
namespace {

using planning::TransferOutcome;
using Keys = std::set<std::string>;
using Lines = std::vector<std::string>;

fsmap::JobRecord limited(int percent, std::optional<std::int64_t> files) {
  fsmap::JobRecord job;
  job.name = "Docs";
  job.deletion_limit_percent = percent;
  job.deletion_limit_files = files;
  return job;
}

TEST(DeletionLimitTest, WhenTheLimitIsPassed) {
  struct Case {
    int percent;
    std::optional<std::int64_t> files;
    DeletionCount count;
    bool exceeds;
  };
  const Case cases[] = {
      {50, 1000, {0, 0}, false},                 // nothing to delete, nothing stored
      {50, 1000, {2, 4}, false},                 // exactly the share is within it
      {50, 1000, {3, 4}, true},                  // more than the share
      {50, 1000, {1, 1}, true},                  // the only stored file of a small job
      {50, 1000, {1000, 10000}, false},          // exactly the number is within it
      {50, 1000, {1001, 10000}, true},           // more than the number, far below the share
      {100, 1000, {4, 4}, false},                // share lifted, number not reached
      {100, 2, {3, 4}, true},                    // number alone
      {50, std::nullopt, {5000, 10000}, false},  // number lifted
      {100, std::nullopt, {4, 4}, false},        // all lifted
      {0, std::nullopt, {1, 1000}, true},        // 0%: no deletion without a question
      {0, std::nullopt, {0, 1000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.percent << "% or " << c.files.value_or(-1) << " files, "
                                      << c.count.files << " of " << c.count.stored);
    EXPECT_EQ(exceeds_deletion_limit(limited(c.percent, c.files), c.count), c.exceeds);
  }
}

TEST(DeletionLimitTest, Texts) {
  EXPECT_EQ(held_back_text(limited(50, 1000), {120, 130}),
            "Deletions held back: the run would delete 120 of 130 stored files (92%), more than "
            "the job's limit of 50%. Nothing was deleted. Check the job's source folders, or raise "
            "the limit in the job's settings.");
  EXPECT_EQ(held_back_text(limited(50, 1000), {1, 1}),
            "Deletions held back: the run would delete 1 of 1 stored file (100%), more than the "
            "job's limit of 50%. Nothing was deleted. Check the job's source folders, or raise the "
            "limit in the job's settings.");
  // The number named when only it was passed; a share just above the limit shows its tenths.
  EXPECT_NE(held_back_text(limited(50, 1000), {1001, 10000})
                .find("(10%), more than the job's limit of 1000 files."),
            std::string::npos);
  EXPECT_NE(held_back_text(limited(50, std::nullopt), {504, 1000})
                .find("(50.4%), more than the job's limit of 50%."),
            std::string::npos);

  EXPECT_EQ(deletion_question(limited(50, 1000), {3, 4}),
            "This run would delete 3 of 4 stored files of job 'Docs'. Delete them?");

  EXPECT_EQ(deletion_limit_text(limited(50, 1000)), "50% or 1000 files");
  EXPECT_EQ(deletion_limit_text(limited(80, std::nullopt)), "80%");
  EXPECT_EQ(deletion_limit_text(limited(100, 1)), "1 file");
  EXPECT_EQ(deletion_limit_text(limited(100, std::nullopt)), "off");
}

// Runs against the local S3 server: a first run stores a small tree, the local side changes, and
// a second run with the case's limit either deletes or holds back.
class DeletionLimitRunTest : public BackupTest {
 protected:
  fsmap::JobRecord job_with(int percent, std::optional<std::int64_t> files) const {
    fsmap::JobRecord job = this->job();
    job.deletion_limit_percent = percent;
    job.deletion_limit_files = files;
    return job;
  }
};

TEST_F(DeletionLimitRunTest, DeletionsBeyondTheLimitAreHeldBack) {
  struct Case {
    const char* name;
    int percent;
    std::optional<std::int64_t> files;
    std::vector<std::string> removed;  // local paths removed before the second run
    Lines deleted;                     // empty: held back
    const char* note;                  // what the held-back note ends with
  };
  const char* const kEnd =
      ". Nothing was deleted. Check the job's source folders, or raise the "
      "limit in the job's settings.";
  const Case cases[] = {
      {"an emptied disk folder below the rule's folder",
       50,
       1000,
       {"src/disk/b.txt", "src/disk/c.txt", "src/disk/d.txt"},
       {},
       "would delete 3 of 4 stored files (75%), more than the job's limit of 50%"},
      {"a folder gone counts its files",
       50,
       1000,
       {"src/disk/"},
       {},
       "would delete 3 of 4 stored files (75%), more than the job's limit of 50%"},
      {"the file-count limit",
       100,
       2,
       {"src/a.txt", "src/disk/b.txt", "src/disk/c.txt"},
       {},
       "would delete 3 of 4 stored files (75%), more than the job's limit of 2 files"},
      {"within the share",
       50,
       1000,
       {"src/a.txt", "src/disk/b.txt"},
       {"/PC1/src/disk/b.txt", "/PC1/src/a.txt"},
       nullptr},
      {"a raised share", 80, 1000, {"src/disk/"}, {"/PC1/src/disk/"}, nullptr},
      {"the limit lifted", 100, std::nullopt, {"src/disk/"}, {"/PC1/src/disk/"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(local("src"));
    make_local({"src/a.txt", "src/disk/b.txt", "src/disk/c.txt", "src/disk/d.txt"});
    ASSERT_EQ(run(job_with(100, std::nullopt)).result.outcome, TransferOutcome::kSucceeded);
    const Keys before = stored_keys();
    for (const std::string& path : c.removed) remove_local(path);
    make_local({"src/new.txt"});

    RunReport second = run(job_with(c.percent, c.files));
    EXPECT_EQ(second.copies(), Lines{"new /PC1/src/new.txt"}) << "uploads go on either way";
    EXPECT_TRUE(stored_keys().contains("PC1/src/new.txt"));
    EXPECT_EQ(second.deletions(), c.deleted);
    if (c.note) {
      EXPECT_EQ(second.result.outcome, TransferOutcome::kIncomplete) << second.result.status;
      EXPECT_EQ(second.result.status, "Finished, deletions held back");
      EXPECT_EQ(second.result.held_back,
                std::string("Deletions held back: the run ") + c.note + kEnd);
      EXPECT_TRUE(second.logged(second.result.held_back));
      Keys expected = before;
      expected.insert("PC1/src/new.txt");
      EXPECT_EQ(stored_keys(), expected) << "nothing was deleted";
      EXPECT_TRUE(record("/PC1/src/disk/b.txt")) << "nor forgotten";
      EXPECT_TRUE(record("/PC1/src/a.txt"));
      EXPECT_EQ(second.puts(), 1) << "only the new file was sent";
    } else {
      EXPECT_EQ(second.result.outcome, TransferOutcome::kSucceeded) << second.result.status;
      EXPECT_TRUE(second.result.held_back.empty());
      EXPECT_FALSE(stored_keys().contains("PC1/src/disk/b.txt"));
      EXPECT_FALSE(record("/PC1/src/disk/b.txt"));
    }
    // Once the local side is what it should be, the next run is whole again.
    RunReport third = run(job_with(100, std::nullopt));
    EXPECT_EQ(third.result.outcome, TransferOutcome::kSucceeded) << third.result.status;
  }
}

// A job with a single stored file whose source now holds something else: deleting 1 of 1 is
// deleting the whole backup.
TEST_F(DeletionLimitRunTest, TheOnlyStoredFileOfAJobIsKept) {
  make_local({"src/only.txt"});
  ASSERT_EQ(run(job_with(50, 1000)).result.outcome, TransferOutcome::kSucceeded);
  remove_local("src/only.txt");
  make_local({"src/other.txt"});

  RunReport second = run(job_with(50, 1000));
  EXPECT_EQ(second.result.outcome, TransferOutcome::kIncomplete) << second.result.status;
  EXPECT_EQ(second.deletions(), Lines{});
  EXPECT_EQ(stored_keys(), (Keys{"PC1/src/only.txt", "PC1/src/other.txt"}));
  EXPECT_NE(second.result.held_back.find("would delete 1 of 1 stored file (100%)"),
            std::string::npos)
      << second.result.held_back;
}

// A name that changed between file and folder is a deletion too: held back, the stored item
// stays and the new one is left out, as without propagate_deletes.
TEST_F(DeletionLimitRunTest, AKindChangeBeyondTheLimitKeepsTheStoredItem) {
  make_local({"src/x/f.txt", "src/x/g.txt", "src/y.txt"});
  ASSERT_EQ(run(job_with(50, 1000)).result.outcome, TransferOutcome::kSucceeded);
  remove_local("src/x");
  write_local("src/x", "now a file");

  RunReport second = run(job_with(50, 1000));
  EXPECT_EQ(second.result.outcome, TransferOutcome::kIncomplete) << second.result.status;
  EXPECT_EQ(second.result.status, "Finished, 1 item skipped, deletions held back");
  EXPECT_EQ(second.copies(), Lines{});
  EXPECT_TRUE(second.logged("Not backing up " + local("src/x") +
                            ": the target holds a folder of that name, which is kept"));
  EXPECT_EQ(stored_keys(), (Keys{"PC1/src/x/f.txt", "PC1/src/x/g.txt", "PC1/src/y.txt"}));
}

// The question of a run started from a window: asked once with the counts; yes deletes, no holds
// back.
TEST_F(DeletionLimitRunTest, TheRunsQuestionDecides) {
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "yes" : "no");
    std::filesystem::remove_all(local("src"));
    make_local({"src/a.txt", "src/b.txt", "src/c.txt"});
    ASSERT_EQ(run(job_with(100, std::nullopt)).result.outcome, TransferOutcome::kSucceeded);
    remove_local("src/a.txt");
    remove_local("src/b.txt");

    std::vector<DeletionCount> asked;
    RunReport second = run(job_with(50, 1000), [&](const DeletionCount& count) {
      asked.push_back(count);
      return answer;
    });
    EXPECT_EQ(asked, (std::vector<DeletionCount>{{2, 3}}));
    if (answer) {
      EXPECT_EQ(second.result.outcome, TransferOutcome::kSucceeded) << second.result.status;
      EXPECT_EQ(second.deletions(), (Lines{"/PC1/src/a.txt", "/PC1/src/b.txt"}));
      EXPECT_EQ(stored_keys(), Keys{"PC1/src/c.txt"});
    } else {
      EXPECT_EQ(second.result.outcome, TransferOutcome::kIncomplete) << second.result.status;
      EXPECT_EQ(second.deletions(), Lines{});
      EXPECT_EQ(stored_keys(), (Keys{"PC1/src/a.txt", "PC1/src/b.txt", "PC1/src/c.txt"}));
    }
  }
  // Within the limit nobody is asked.
  make_local({"src/d.txt", "src/e.txt", "src/f.txt"});
  ASSERT_EQ(run(job_with(100, std::nullopt)).result.outcome, TransferOutcome::kSucceeded);
  remove_local("src/c.txt");
  bool asked = false;
  RunReport within = run(job_with(50, 1000), [&](const DeletionCount&) { return asked = true; });
  EXPECT_FALSE(asked);
  EXPECT_EQ(within.deletions(), Lines{"/PC1/src/c.txt"});
}

}  // namespace
}  // namespace backup_logic::testing
