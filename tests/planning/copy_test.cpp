/*
 * Runs copy_file between a temporary local folder and scripted in-memory stores, then checks the
 * bytes at the target, the steps of the progress counter and what the PlanProcess noted. The tests
 * cover three outcomes: the copy succeeds, the file is skipped with a warning while copy_file
 * returns normally, or an exception leaves copy_file and ends the transfer. Faults and cancels are
 * armed on a ScriptedFs before the call and fire from inside its reads, uploads or removals. The
 * fixture's log capture, process and step list live for a whole test, so tests that loop over
 * cases clear them or compare with a value taken before.
 */
#include "planning/copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "planning/planning_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vesk/context/state.h"
#include "vesk/errors.h"
#include "vesk/fs/disk_posix.h"
#include "vesk/report/report.h"

namespace planning {
namespace {

using planning_testing::make_content;
using planning_testing::ScriptedFs;
using vesk::dirty::DirtyProgress;
using vesk::dirty::DirtyValue;
using vesk::report::Report;

// Parent folders are made first because ofstream creates only the file. The temporary stream
// closes at the end of its statement, so the content is on disk before the caller copies it.
void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A file that can't be opened reads as an empty string, not as an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

class CopyFileTest : public ::testing::Test {
 protected:
  // Each new value `done` takes (the callback cleans the counter so that it hears the next).
  void watch_done(DirtyProgress& progress) {
    // Calls in which the value did not move add nothing, so done_steps_ can be compared exactly
    // with the expected list.
    progress.done_counter()->set_callback([this](DirtyValue<std::int64_t>& counter) {
      auto [now, before] = counter.read_change();
      if (now != before) done_steps_.push_back(now);
    });
  }
  std::string local(const std::string& name) const { return dir_ / name; }
  vesk::fs::FileRef local_ref(const std::string& name) const {
    return vesk::fs::localfs()->ref(local(name));
  }

  // Declared first, so it is entered before the other members are built and left after they are
  // destroyed.
  vesk::context::StateScope scope_{vesk::context::State::root()->child()};
  testing_support::TempDir dir_;
  testing_support::LogCapture log_{"planning"};
  PlanProcess process_;
  std::vector<std::int64_t> done_steps_;
};

TEST_F(CopyFileTest, LocalCopyCountsEachBlock) {
  struct Case {
    std::size_t size;
    std::vector<std::int64_t> steps;
  };
  // Blocks are 16384 bytes and `steps` holds running totals: 40000 is 16384 + 16384 + 7232. An
  // empty file has no steps, since the counter never moves from 0.
  const Case cases[] = {
      {0, {}}, {1, {1}}, {16384, {16384}}, {16385, {16384, 16385}}, {40000, {16384, 32768, 40000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string name = "f" + std::to_string(c.size);
    const std::string content = make_content(c.size);
    write_file(local("src/" + name), content);
    std::filesystem::create_directories(local("dst"));
    DirtyProgress progress(static_cast<std::int64_t>(c.size));
    // The list belongs to the fixture and would still hold the previous size's steps.
    done_steps_.clear();
    watch_done(progress);

    copy_file(vesk::fs::localfs()->lookup(local("src/" + name)), local_ref("dst/" + name),
              &progress, process_);
    EXPECT_EQ(done_steps_, c.steps);
    EXPECT_EQ(progress.done(), progress.total());
    EXPECT_EQ(read_file(local("dst/" + name)), content);
    EXPECT_EQ(process_.status(), "Copy " + local("src/" + name));
  }
  EXPECT_TRUE(log_.records().empty());
}

// The total starts as the file size, 5000, and the store's file_copy.init report replaces it with
// 5000 + 100 = 5100. The store then reports five chunks of 1000 and one of 100.
TEST_F(CopyFileTest, UploadReportsSetTheProgressAndTheStatus) {
  auto target = ScriptedFs::create(/*uploads=*/true);
  target->upload_overhead = 100;  // what the upload stores is larger than the file
  target->upload_statuses = {"Uploading: /up/f"};
  write_file(local("f"), make_content(5000));
  auto progress = process_.add_item(5000);
  watch_done(*progress);

  copy_file(vesk::fs::localfs()->lookup(local("f")), target->ref("/up/f"), progress.get(),
            process_);
  EXPECT_EQ(target->content("/up/f"), make_content(5000));
  EXPECT_EQ(progress->total(), 5100);
  EXPECT_EQ(done_steps_.back(), 5100);
  // The highest value equals the last one, so the counter never overshot. Counting the 5000 bytes
  // read from the source as well as the 5100 reported would show here.
  EXPECT_EQ(*std::max_element(done_steps_.begin(), done_steps_.end()), 5100);
  // The process's total has to follow the item's when the upload corrects it.
  EXPECT_EQ(process_.ttotal().read(), 5100);
  EXPECT_EQ(process_.status(), "Uploading: /up/f");
  // Handlers on these channels may exist only during the copy, or reports of a later upload could
  // reach this file's progress.
  for (const char* channel : {"status", "file_copy", "file_copy.init"}) {
    EXPECT_FALSE(Report::has(channel)) << channel << " outlived the copy";
  }
}

// The store adds all 50000 bytes while opening the file, before copy_file reads a block. Counting
// the blocks again would take the counter on to 100000, so the only step allowed is 50000.
TEST_F(CopyFileTest, StoreThatCountsItsDownloadIsNotCountedTwice) {
  auto source = ScriptedFs::create();
  source->counts_downloads = true;
  source->add_file("/big", make_content(50000));
  DirtyProgress progress(50000);
  watch_done(progress);
  copy_file(source->lookup("/big"), local_ref("big"), &progress, process_);
  EXPECT_EQ(read_file(local("big")), make_content(50000));
  EXPECT_EQ(done_steps_, (std::vector<std::int64_t>{50000}));
}

// What fails for one file skips that file, whatever its kind: the rest of a restore or a backup
// goes on, and the file is counted and named.
TEST_F(CopyFileTest, AFailureOfTheFileAloneSkipsItWithAWarning) {
  // `script` arms one fault on a fresh source. The errors all carry the text "Permission denied:
  // /f", which lets one set of checks serve every case.
  struct Case {
    const char* name;
    std::function<void(ScriptedFs&)> script;
  };
  const Case cases[] = {
      {"open fails",
       [](ScriptedFs& fs) {
         fs.open_faults["/f"] = [] { throw vesk::IOError("Permission denied: /f", 13); };
       }},
      {"read fails half-way",  // the partial copy must not stay under the name
       [](ScriptedFs& fs) {
         fs.read_hooks["/f"] = [](std::int64_t pos) {
           // The first read, at position 0, passes and its block is copied; the read at 16384
           // throws.
           if (pos >= 16384) throw vesk::IOError("Permission denied: /f", 13);
         };
       }},
      {"an object that can't be decoded",
       [](ScriptedFs& fs) {
         fs.open_faults["/f"] = [] {
           throw vesk::ValueError("Permission denied: /f (encryption-iv is not hex)");
         };
       }},
      {"a storage error about the object",
       [](ScriptedFs& fs) {
         // The type S3Error does not settle the outcome: AccessDenied skips the file here, while
         // InvalidAccessKeyId and NoSuchBucket end the transfer in WhatEndsTheTransferPropagates.
         fs.open_faults["/f"] = [] {
           throw vesk::S3Error("AccessDenied", "Permission denied: /f");
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = ScriptedFs::create();
    source->add_file("/f", make_content(40000));
    c.script(*source);
    DirtyProgress progress(40000);
    // Log records and skips pile up over the cases, so each case checks for one more than before.
    const std::size_t warnings_before = log_.records().size();

    const std::int64_t skipped_before = process_.skipped();
    EXPECT_NO_THROW(copy_file(source->lookup("/f"), local_ref("f"), &progress, process_));
    EXPECT_FALSE(std::filesystem::exists(local("f")));
    // When the read fails half-way, 16384 bytes are already counted, so the skip may add only the
    // other 23616.
    EXPECT_EQ(progress.done(), 40000);  // skipped files no longer count as bytes left
    EXPECT_EQ(process_.skipped(), skipped_before + 1);
    EXPECT_EQ(process_.skips().back().path, "/f");
    EXPECT_NE(process_.skips().back().reason.find("Permission denied: /f"), std::string::npos);
    auto records = log_.records();
    // ASSERT, because records.back() below needs at least one record.
    ASSERT_EQ(records.size(), warnings_before + 1);
    EXPECT_EQ(records.back().level, vesk::log::WARNING);
    EXPECT_NE(records.back().message.find("Permission denied: /f"), std::string::npos)
        << records.back().message;
  }
}

// A restore over a local file that fails half-way (the network gives up, the download is
// damaged) must leave the old file, not a truncated one and not none.
TEST_F(CopyFileTest, FailedCopyOverAnExistingLocalFileKeepsIt) {
  write_file(local("f"), "the old content");
  auto source = ScriptedFs::create();
  source->add_file("/f", make_content(40000));
  source->read_hooks["/f"] = [](std::int64_t pos) {
    if (pos >= 16384) throw vesk::IOError("Bad message: the object's data is damaged", 74);
  };
  DirtyProgress progress(40000);
  copy_file(source->lookup("/f"), local_ref("f"), &progress, process_);
  EXPECT_EQ(read_file(local("f")), "the old content");
  EXPECT_EQ(process_.skipped(), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1)
      << "no temporary file is left behind";

  // Without the hook the same copy goes through, so the failed attempt leaves nothing that blocks
  // a retry. The progress is already full from the skip and is not checked again.
  source->read_hooks.clear();
  copy_file(source->lookup("/f"), local_ref("f"), &progress, process_);
  EXPECT_EQ(read_file(local("f")), make_content(40000));
}

// Where the store can't take the partial copy back either, the file is still one skipped file.
TEST_F(CopyFileTest, APartialCopyThatCannotBeRemovedIsSkippedOnce) {
  auto source = ScriptedFs::create();
  source->add_file("/f", make_content(40000));
  source->read_hooks["/f"] = [](std::int64_t pos) {
    if (pos >= 16384) throw vesk::IOError("Input/output error: /f", 5);
  };
  auto target = ScriptedFs::create();
  target->add_file("/f", "old");
  // Runs in place of the removal, so a second error comes up while the first one is being handled.
  target->remove_faults["/f"] = [] { throw vesk::IOError("Read-only file system: /f", 30); };
  DirtyProgress progress(40000);
  copy_file(source->lookup("/f"), target->ref("/f"), &progress, process_);
  EXPECT_EQ(process_.skipped(), 1);
  ASSERT_EQ(process_.skips().size(), 1u);
  // The read error stays the reason for the skip; the removal error goes only to the log.
  EXPECT_EQ(process_.skips()[0].reason, "Input/output error: /f");
  EXPECT_EQ(log_.records().size(), 2u) << "the skip and the failed removal are both logged";
}

TEST_F(CopyFileTest, CancelBetweenBlocksStopsAndRemovesThePartialCopy) {
  auto source = ScriptedFs::create();
  source->add_file("/f", make_content(40000));
  // The hook cancels without throwing, so the second read still delivers its block and 2 * 16384 =
  // 32768 bytes are counted. The next cancel check then throws.
  source->read_hooks["/f"] = [this](std::int64_t pos) {
    if (pos >= 16384) process_.cancel();
  };
  DirtyProgress progress(40000);
  EXPECT_THROW(copy_file(source->lookup("/f"), local_ref("f"), &progress, process_),
               vesk::ProcessCancelled);
  EXPECT_FALSE(std::filesystem::exists(local("f")));
  EXPECT_EQ(progress.done(), 32768);  // the block read before the check was written
}

// A cancel, a store that can't be reached after the retries, and the service refusing the account
// or the bucket end the transfer: every other file would meet them too.
TEST_F(CopyFileTest, WhatEndsTheTransferPropagates) {
  // `cancelled` says which exception must leave copy_file: ProcessCancelled if true, another
  // vesk::Error if false.
  struct Case {
    const char* name;
    std::function<void(ScriptedFs&, PlanProcess&)> script;
    bool cancelled;
  };
  const Case cases[] = {
      {"the service refuses the key",
       [](ScriptedFs& fs, PlanProcess&) {
         fs.upload_fault = [] {
           throw vesk::S3Error("InvalidAccessKeyId", "The key does not exist in our records");
         };
       },
       false},
      {"the bucket is gone",
       [](ScriptedFs& fs, PlanProcess&) {
         fs.upload_fault = [] { throw vesk::S3Error("NoSuchBucket", "No such bucket"); };
       },
       false},
      {"the network gave up",
       [](ScriptedFs& fs, PlanProcess&) {
         fs.upload_fault = [] { throw vesk::SocketError("Connection refused"); };
       },
       false},
      {"no known password opens the content",
       [](ScriptedFs& fs, PlanProcess&) { fs.upload_fault = [] { throw vesk::WrongPassword(); }; },
       false},
      {"the server's certificate can't be verified",
       [](ScriptedFs& fs, PlanProcess&) {
         fs.upload_fault = [] {
           throw vesk::CertificateError("The server's certificate could not be verified");
         };
       },
       false},
      {"cancel seen at the upload's first report",
       [](ScriptedFs&, PlanProcess& process) { process.cancel(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own process, because a cancel stays set and would stop the cases after
    // it.
    PlanProcess process;
    // With uploads on, the copy goes through write_from_stream, where upload_fault runs before
    // anything is stored.
    auto target = ScriptedFs::create(/*uploads=*/true);
    c.script(*target, process);
    auto source = ScriptedFs::create();
    source->add_file("/f", "data");
    DirtyProgress progress(4);
    // Handlers are tried in order, so a cancel is picked out before the wider vesk::Error clause.
    // Returning without an exception is a failure too.
    try {
      copy_file(source->lookup("/f"), target->ref("/f"), &progress, process);
      ADD_FAILURE() << "no error";
    } catch (const vesk::ProcessCancelled&) {
      EXPECT_TRUE(c.cancelled);
    } catch (const vesk::Error&) {
      EXPECT_FALSE(c.cancelled);
    }
    // Both the fault and the first progress report come before the store adds the file, so nothing
    // may appear under the name, even after a cancel.
    EXPECT_FALSE(target->contains("/f"));
  }
  // These errors are left to the caller; a warning here would mean the file was treated as
  // skipped.
  EXPECT_TRUE(log_.records().empty());
}

}  // namespace
}  // namespace planning
