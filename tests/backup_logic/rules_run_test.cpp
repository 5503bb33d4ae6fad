// The job's rules through whole runs: exclusions on both sides, nested targets, and rules that
// can't work together.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "backup_fixture.h"
#include "vesk/errors.h"

namespace backup_logic::testing {
namespace {

using RulesRunTest = BackupTest;
using planning::TransferOutcome;
using Lines = std::vector<std::string>;

// Masks, excluded folders and the global exclusions leave names out of the upload, and their
// stored copies out of the comparison, so that deletions never reach them.
TEST_F(RulesRunTest, ExcludedNamesAreNeitherUploadedNorDeleted) {
  make_local({"src/keep.txt", "src/a.tmp", "src/sub/B.Tmp", "src/cache/c.txt", "src/Temp/t.txt",
              "src/tmp/u.txt"});
  for (const char* path : {"/PC1/src/old.tmp", "/PC1/src/cache/old.txt", "/PC1/src/TEMP/old.txt",
                           "/PC1/src/gone.txt"}) {
    store_directly(path, "stored earlier");
  }
  vesk::fs::FsPtr lister = target().fs;  // listings record what they find
  for (const char* folder : {"/PC1/src/", "/PC1/src/cache/", "/PC1/src/TEMP/"}) {
    lister->lookup(folder)->items();
  }
  fsmap::JobRecord job = this->job(true);
  job.include_folders = {rule("src/", "/PC1/src", {"*.TMP"})};
  job.exclude_folders = {local("src/cache/")};

  RunReport report = run(job);
  ASSERT_EQ(report.result.outcome, TransferOutcome::kSucceeded) << report.result.status;
  EXPECT_EQ(report.copies(), Lines{"new /PC1/src/keep.txt"});
  EXPECT_EQ(report.deletions(), Lines{"/PC1/src/gone.txt"}) << "the control case is deleted";
  EXPECT_EQ(stored_keys(), (std::set<std::string>{"PC1/src/TEMP/old.txt", "PC1/src/cache/old.txt",
                                                  "PC1/src/keep.txt", "PC1/src/old.tmp"}));
}

// A rule's source folder that is a link to a folder (a linked ~/Documents) is followed; links to
// folders inside it are not (a walk never leaves the rule's folder, and never meets a cycle).
TEST_F(RulesRunTest, ARuleWhoseSourceIsALinkToAFolderIsBackedUp) {
  make_local({"real/a.txt", "real/sub/b.txt", "elsewhere/c.txt"});
  std::filesystem::create_directory_symlink(local("real"), local("linked"));
  std::filesystem::create_directory_symlink(local("elsewhere"), local("real/inner-link"));
  fsmap::JobRecord job = this->job(true);
  job.include_folders = {rule("linked/", "/PC1/docs")};

  RunReport report = run(job);
  ASSERT_EQ(report.result.outcome, TransferOutcome::kSucceeded) << report.result.status;
  EXPECT_EQ(stored_keys(), (std::set<std::string>{"PC1/docs/a.txt", "PC1/docs/sub/b.txt"}));
  EXPECT_EQ(run(job).copies(), Lines{}) << "the next run finds nothing to do";
}

// Inside a rule's folder no link is followed, to a file or to a folder: what a link points to may
// lie anywhere (a key file outside the tree, a file swapped for a link between runs). Links,
// dangling links and FIFOs are left out, each named at info level and counted apart from failures:
// the run still succeeds. Names the rules exclude anyway are not reported.
TEST_F(RulesRunTest, LinksAndSpecialFilesInsideTheTreeAreLeftOutAndCounted) {
  make_local({"src/a.txt", "src/swapped.txt", "elsewhere/secret.txt", "elsewhere/dir/x.txt"});
  fsmap::JobRecord job = this->job(false);
  job.include_folders = {rule("src/", "/PC1/src", {"*.tmp"})};
  ASSERT_EQ(run(job).result.outcome, TransferOutcome::kSucceeded);

  namespace fs = std::filesystem;
  fs::create_symlink(local("elsewhere/secret.txt"), local("src/file-link"));
  fs::create_directory_symlink(local("elsewhere/dir"), local("src/dir-link"));
  fs::create_symlink(local("nowhere"), local("src/dangling"));
  fs::create_symlink(local("elsewhere/secret.txt"), local("src/excluded.tmp"));
  ASSERT_EQ(::mkfifo(local("src/pipe").c_str(), 0600), 0);
  fs::remove(local("src/swapped.txt"));
  fs::create_symlink(local("elsewhere/secret.txt"), local("src/swapped.txt"));

  RunReport report = run(job);
  EXPECT_EQ(report.result.outcome, TransferOutcome::kSucceeded) << report.result.status;
  EXPECT_EQ(report.result.left_out, 5);
  EXPECT_EQ(report.copies(), Lines{});
  EXPECT_EQ(stored_content("/PC1/src/swapped.txt"), "swapped.txt") << "the old copy stays";
  for (const char* name : {"file-link", "dir-link", "dangling", "pipe", "swapped.txt"}) {
    const std::string line = "Not backed up: " + local("src/") + name + " (";
    EXPECT_TRUE(std::any_of(report.plan_log.begin(), report.plan_log.end(),
                            [&](const std::string& m) { return m.starts_with(line); }))
        << name;
  }
  EXPECT_TRUE(std::none_of(
      report.plan_log.begin(), report.plan_log.end(),
      [](const std::string& m) { return m.find("excluded.tmp") != std::string::npos; }));
}

// Outer rule A/ -> /PC1/A, inner rule Z/ -> /PC1/A/B/C: the local folder A/B belongs to the outer
// rule, but in the target index /PC1/A/B/ is the way to the inner target, where only C takes part.
TEST_F(RulesRunTest, NestedTargetsMeetTheOuterRulesFilesOnTheWayAsNewEveryRun) {
  make_local({"A/top.txt", "A/B/X.txt", "Z/inner.txt"});
  set_mtime("A/B/X.txt", 1000000000);
  fsmap::JobRecord job = this->job(true);
  job.include_folders = {rule("A/", "/PC1/A"), rule("Z/", "/PC1/A/B/C")};

  RunReport first = run(job);
  ASSERT_EQ(first.result.outcome, TransferOutcome::kSucceeded) << first.result.status;
  EXPECT_EQ(first.copies(),
            (Lines{"new /PC1/A/B/C/inner.txt", "new /PC1/A/B/X.txt", "new /PC1/A/top.txt"}));

  RunReport second = run(job);
  EXPECT_EQ(second.copies(), Lines{}) << "stored no earlier than the local file: record fixed";
  EXPECT_TRUE(second.logged("File /PC1/A/B/X.txt seems to exists, but is not in filedb"));

  write_local("A/B/X.txt", "changed later");
  set_mtime("A/B/X.txt", 4000000000);
  EXPECT_EQ(run(job).copies(), Lines{"new /PC1/A/B/X.txt"});
  EXPECT_EQ(stored_content("/PC1/A/B/X.txt"), "changed later");

  remove_local("A/B/X.txt");
  RunReport fourth = run(job);
  EXPECT_EQ(fourth.deletions(), Lines{}) << "deletions never propagate on the way";
  EXPECT_TRUE(stored_keys().contains("PC1/A/B/X.txt"));
}

TEST_F(RulesRunTest, DuplicateTargetsFailBeforeTheRun) {
  fsmap::JobRecord job = this->job();
  job.include_folders = {rule("src/", "/PC1/same"), rule("other/", "/PC1/same")};
  RequestLog::get().clear();
  try {
    RunBackupAction::create(job, target());
    FAIL() << "a job with two rules on one target was accepted";
  } catch (const vesk::ConsistencyError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Duplicate rule targets: ")) << e.what();
  }
  EXPECT_EQ(RequestLog::get().lines(), Lines{}) << "nothing was asked of the store";
}

// A rule whose target lies where another rule's local folder has a child of that name ends the
// run while planning: nothing is uploaded, not even what was planned before.
TEST_F(RulesRunTest, CoveredTargetEndsTheRunWhilePlanning) {
  make_local({"A/a.txt", "A/B/b.txt", "Q/q.txt"});
  fsmap::JobRecord job = this->job();
  job.include_folders = {rule("A/", "/PC1/A"), rule("Q/", "/PC1/A/B")};

  RunReport report = run(job);
  EXPECT_EQ(report.result.outcome, TransferOutcome::kFailed);
  EXPECT_TRUE(
      report.result.status.starts_with("Rule targets location covered by another include: "))
      << report.result.status;
  EXPECT_EQ(stored_keys(), std::set<std::string>{});
}

}  // namespace
}  // namespace backup_logic::testing
