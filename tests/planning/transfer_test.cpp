/*
 * Small plans go through run_transfer, and the tests check the outcome, the status text, what was
 * copied and what the front end was told. A test hands a planner to the fixture's run(), which
 * starts the transfer and blocks until its result is there. Planner and actions run on other
 * threads than the test, so what both sides touch is behind a mutex, atomic, or read only after
 * the wait. Tests that must look at a running transfer call run_transfer themselves and hold its
 * actions with flags or read hooks. Objects that a transfer uses have to outlive it, hence the
 * joins.
 */
#include "planning/transfer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "planning/planning_support.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"
#include "support/thread_support.h"
#include "vesk/context/setting.h"
#include "vesk/errors.h"
#include "vesk/fs/disk_posix.h"
#include "vesk/report/report.h"

namespace planning {
namespace {

using planning_testing::ScriptedFs;
using vesk::context::State;
using vesk::report::Report;

// Bound of every wait: a broken transfer fails the test instead of hanging it.
constexpr double kWait = 30;

// Keeps start and finish in the order they came, as text. Updates are only counted, not listed,
// because their number depends on timing and would make an exact comparison of calls() unstable.
class RecordingFrontEnd : public TransferFrontEnd {
 public:
  void start(const std::string& title) override { note("start " + title); }
  void update(const ProgressSnapshot&) override { ++updates; }
  // note() takes and releases mutex_ by itself, so it has to be called before the lock below:
  // std::mutex is not recursive, and calling it under the lock would deadlock.
  void finish(const TransferResult& result, const ProgressSnapshot& snapshot) override {
    note("finish");
    std::lock_guard lock(mutex_);
    result_ = result;
    final_ = snapshot;
  }
  bool cancel_requested() override { return cancel.load(); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  ProgressSnapshot final_snapshot() const {
    std::lock_guard lock(mutex_);
    return final_;
  }

  // Atomic because the test sets it while the transfer may be asking for it through
  // cancel_requested().
  std::atomic<bool> cancel{false};
  std::atomic<int> updates{0};

 private:
  void note(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  // Guards the three fields below; mutable so that the const readers can lock it. They return
  // copies, which stay valid after the lock is gone.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  TransferResult result_;
  ProgressSnapshot final_;
};

// Public members: the table-driven planners below reach the fixture through a reference.
class TransferTest : public ::testing::Test {
 public:
  TransferTest() {
    source_->add_file("/docs/a.txt", "alpha");
    source_->add_file("/docs/b.txt", "bravo");
  }
  // The body runs before the members are destroyed, so the worker has ended before the file
  // systems, captures and mutex it uses go away. Only the last transfer is joined here: a test
  // that calls run() again joins the earlier one itself.
  ~TransferTest() override {
    if (transfer_) {
      EXPECT_TRUE(transfer_->join(kWait));
    }
  }

  // An empty result means that kWait passed; the exception then fails the test, and transfer_
  // stays set for the destructor to join. Having a result does not mean that the worker thread has
  // ended, so a caller that needs this joins as well.
  TransferResult run(PreparePlan planner, TransferOptions options = {}) {
    transfer_ = run_transfer(front_end_, "Backup job: Docs", std::move(planner), options);
    std::optional<TransferResult> result = transfer_->wait(kWait);
    if (!result) throw std::runtime_error("the transfer did not end");
    return *result;
  }
  void note(const std::string& what) {
    std::lock_guard lock(mutex_);
    ran_.push_back(what);
  }
  std::vector<std::string> ran() {
    std::lock_guard lock(mutex_);
    return ran_;
  }

  // A child of the root state, so that settings made by one test do not carry over to the next.
  // Being the first member, it is entered before the others are built and left after they are
  // destroyed.
  vesk::context::StateScope scope_{State::root()->child()};
  testing_support::UncaughtCapture uncaught_;
  testing_support::LogCapture warnings_{"planning"};
  std::shared_ptr<RecordingFrontEnd> front_end_ = std::make_shared<RecordingFrontEnd>();
  std::shared_ptr<ScriptedFs> source_ = ScriptedFs::create();
  std::shared_ptr<ScriptedFs> target_ = ScriptedFs::create();
  std::shared_ptr<Transfer> transfer_;
  std::mutex mutex_;
  std::vector<std::string> ran_;
};

TEST_F(TransferTest, SuccessReachesTheFrontEndOnce) {
  TransferResult result =
      run([this](Plan& plan) { plan.copy(source_->lookup("/docs/"), target_->ref("/")); });
  EXPECT_EQ(result.outcome, TransferOutcome::kSucceeded);
  EXPECT_EQ(result.status, "Finished successfully");
  EXPECT_EQ(target_->content("/docs/b.txt"), "bravo");
  EXPECT_EQ(front_end_->calls(), (std::vector<std::string>{"start Backup job: Docs", "finish"}));
  ProgressSnapshot last = front_end_->final_snapshot();
  EXPECT_TRUE(last.finished);
  EXPECT_EQ(last.remaining_text, "Done");
  // The fixture adds two files; the third item is the folder /docs/ itself, which is copied along
  // with its name.
  EXPECT_EQ(last.items_done, 3);
  EXPECT_EQ(items_text(last), "-");
  EXPECT_FALSE(transfer_->poll());  // the end was told once
  EXPECT_TRUE(uncaught_.errors().empty());
}

TEST_F(TransferTest, ErrorsEndTheTransferAsFailed) {
  struct Case {
    const char* name;
    std::function<void(TransferTest&, Plan&)> planner;
  };
  const Case cases[] = {
      {"planning fails", [](TransferTest&, Plan&) { throw vesk::ValueError("Rule conflict"); }},
      {"an action fails",
       [](TransferTest& t, Plan& plan) {
         // The actions of a plan run in order here, so the note of the second one would show that
         // the transfer went on after the error.
         plan.add_action([] { throw vesk::RuntimeError("Impossible to delete an entire drive"); });
         plan.add_action([&t] { t.note("after the failure"); });
       }},
      {"the storage service refuses the key",
       [](TransferTest& t, Plan& plan) {
         auto bucket = ScriptedFs::create(/*uploads=*/true);
         // The fault is thrown from within the upload, so this case covers an error that rises
         // through the copy code and not straight from an action.
         bucket->upload_fault = [] {
           throw vesk::S3Error("InvalidAccessKeyId", "The key does not exist in our records");
         };
         plan.copy(t.source_->lookup("/docs/a.txt"), bucket->ref("/a.txt"));
         plan.add_action([&t] { t.note("after the failure"); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each round, so that exactly one error can be expected each time instead
    // of a growing total.
    testing_support::UncaughtCapture uncaught;
    TransferResult result = run([&](Plan& plan) { c.planner(*this, plan); });
    // The worker has to be done before the errors are counted, and before the next round replaces
    // transfer_.
    ASSERT_TRUE(transfer_->join(kWait));
    EXPECT_EQ(result.outcome, TransferOutcome::kFailed);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.status, vesk::describe_error(result.error).text);
    EXPECT_EQ(front_end_->final_snapshot().status, result.status);
    // The application's error handling hears of it (and shows or logs it).
    ASSERT_EQ(uncaught.errors().size(), 1u);
    EXPECT_EQ(uncaught.errors()[0], result.error);
    EXPECT_TRUE(ran().empty());
  }
}

TEST_F(TransferTest, CancelFromTheFrontEndStopsBeforeTheNextAction) {
  vesk::threads::Flag running, go;
  TransferOptions polled_here;
  // Without the poll thread the front end's cancel is not picked up until the test calls poll(),
  // which fixes the order of events.
  polled_here.poll_thread = false;
  transfer_ = run_transfer(
      front_end_, "Download",
      [&](Plan& plan) {
        plan.add_action([&] {
          running.set();
          // Keeps the first action in flight until the cancel has been handed on.
          go.wait(kWait);
          note("first");
        });
        plan.add_action([&] { note("second"); });
      },
      polled_here);
  ASSERT_TRUE(running.wait(kWait));
  // A wait of 0 returns at once, and an empty result says that the transfer is still running.
  EXPECT_FALSE(transfer_->wait(0));
  front_end_->cancel = true;
  EXPECT_TRUE(transfer_->poll());  // hands the cancel on; the transfer still runs
  // The first action never checks for a cancel, so it runs to its end and leaves its note. The
  // cancel takes effect before the second one starts.
  go.set();
  std::optional<TransferResult> result = transfer_->wait(kWait);
  ASSERT_TRUE(result);
  EXPECT_FALSE(transfer_->poll());
  EXPECT_EQ(result->outcome, TransferOutcome::kCancelled);
  EXPECT_EQ(ran(), (std::vector<std::string>{"first"}));
  EXPECT_EQ(front_end_->final_snapshot().remaining_text, "Cancelled");
  EXPECT_TRUE(uncaught_.errors().empty());
}

TEST_F(TransferTest, CancelInsideACopyEndsAsCancelledQuietly) {
  source_->add_file("/big", planning_testing::make_content(50000));
  TransferResult result = run([this](Plan& plan) {
    // The read at position 0 passes and a later one cancels, so the copy is stopped when part of
    // the 50000 bytes has already been read.
    source_->read_hooks["/big"] = [&plan](std::int64_t pos) {
      if (pos > 0) plan.process().cancel();
    };
    plan.copy(source_->lookup("/big"), target_->ref("/big"));
    plan.add_action([this] { note("after the cancel"); });
  });
  EXPECT_EQ(result.outcome, TransferOutcome::kCancelled);
  // A cancelled transfer keeps the activity it was stopped in as its status; there is no error
  // text to show.
  EXPECT_EQ(result.status, "Copy /big");
  EXPECT_TRUE(ran().empty());
  // The part already copied must not stay behind under the target's name.
  EXPECT_FALSE(target_->contains("/big"));
  EXPECT_TRUE(uncaught_.errors().empty());
}

TEST_F(TransferTest, UnreadableLocalFileIsSkippedAndTheRestCompletes) {
  testing_support::TempDir dir;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    std::filesystem::create_directories(dir / "src");
    // Each file holds its own name, so each is 5 bytes long.
    std::ofstream(dir / ("src/" + std::string(name))) << name;
  }
  testing_support::FakeEnv env;
  // The refusal comes from the Env and not from permission bits, which would not stop a test run
  // as root.
  env.refused = {{dir / "src/b.txt", EACCES}};
  // Declared after env, so it is undone first and the Env in use never points to a destroyed
  // object.
  platform::ScopedEnv scoped(env);

  TransferResult result = run([&](Plan& plan) {
    plan.copy(vesk::fs::localfs()->lookup(dir / "src/"), vesk::fs::localfs()->ref(dir / "dst/"));
  });
  ASSERT_TRUE(transfer_->join(kWait));  // before the Env goes
  EXPECT_EQ(result.outcome, TransferOutcome::kIncomplete) << "not everything was copied";
  EXPECT_EQ(result.status, "Finished, 1 item skipped");
  EXPECT_EQ(result.skipped, 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "dst/src/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "dst/src/b.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "dst/src/c.txt"));
  auto warnings = warnings_.records();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].message.find("b.txt"), std::string::npos) << warnings[0].message;
  // The skipped file must leave the total too: if its 5 bytes still counted, they would remain for
  // ever.
  EXPECT_EQ(front_end_->final_snapshot().bytes_remaining, 0);
}

// Work held back on purpose is no success, alone or beside skipped items, and its note reaches the
// result.
TEST_F(TransferTest, HeldBackWorkMakesTheTransferIncomplete) {
  struct Case {
    bool skip;
    bool hold;
    TransferOutcome outcome;
    const char* status;
  };
  const Case cases[] = {
      {false, false, TransferOutcome::kSucceeded, "Finished successfully"},
      {false, true, TransferOutcome::kIncomplete, "Finished, deletions held back"},
      {true, true, TransferOutcome::kIncomplete, "Finished, 1 item skipped, deletions held back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TransferResult result = run([&](Plan& plan) {
      // Both calls only record something with the process while planning; the copy below is
      // planned in any case and has to run.
      if (c.skip) plan.process().skip("/docs/a.txt", "unreadable");
      if (c.hold) plan.process().hold_back("Deletions held back: the reason");
      plan.copy(source_->lookup("/docs/b.txt"), target_->ref("/b.txt"));
    });
    // run() replaces transfer_ in the next round, and the destructor joins just the last one.
    ASSERT_TRUE(transfer_->join(kWait));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.held_back, c.hold ? "Deletions held back: the reason" : "");
    EXPECT_EQ(target_->content("/b.txt"), "bravo") << "the rest of the plan ran";
  }
}

// Several actions in flight: the first error is the outcome, and the others stop at their next
// check without turning the transfer into a cancelled one.
TEST_F(TransferTest, AnErrorInOneActionStopsTheOthersInFlight) {
  // The first two actions must run side by side. One at a time, the endless loop of the first
  // would keep the second from ever failing.
  transfers_setting().set(3);
  vesk::threads::Flag waiting;
  TransferResult result = run([&](Plan& plan) {
    plan.add_action(
        [&] {
          waiting.set();
          for (;;) {
            try {
              // Throws once the other action has failed, which is the only way out of this loop.
              // The exception is passed on after the note, since swallowing it would keep the
              // action going.
              plan.process().check_if_cancelled();
            } catch (const vesk::ProcessCancelled&) {
              note("stopped");
              throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        },
        Place{this, "/long"});
    plan.add_action(
        [&] {
          // Fails only when the other action is running; an earlier error could end the transfer
          // before there was anything to stop.
          waiting.wait(kWait);
          throw vesk::RuntimeError("The bucket is gone");
        },
        Place{this, "/failing"});
    // Without a Place this action waits for those before it, and the error keeps it from starting.
    plan.add_action([&] { note("after the barrier"); });
  });
  EXPECT_EQ(result.outcome, TransferOutcome::kFailed);
  EXPECT_EQ(result.status, "The bucket is gone");
  EXPECT_EQ(ran(), (std::vector<std::string>{"stopped"}));
  // The ProcessCancelled of the stopped action is not reported as a second error.
  ASSERT_EQ(uncaught_.errors().size(), 1u);
}

TEST_F(TransferTest, EveryCopyInFlightShowsInTheSnapshot) {
  transfers_setting().set(2);
  source_->add_file("/x.bin", planning_testing::make_content(30000));
  source_->add_file("/y.bin", planning_testing::make_content(20000));
  vesk::threads::Flag seen;
  std::atomic<int> reading{0};
  // Holds each copy at its first read, before any byte is counted, so the snapshot can be compared
  // exactly: 0 of 30000 and 0 of 20000.
  auto hold = [&](std::int64_t pos) {
    if (pos != 0) return;
    reading.fetch_add(1);
    seen.wait(kWait);
  };
  source_->read_hooks["/x.bin"] = hold;
  source_->read_hooks["/y.bin"] = hold;
  TransferOptions polled_here;
  polled_here.poll_thread = false;
  transfer_ = run_transfer(
      front_end_, "Upload",
      [&](Plan& plan) {
        plan.copy(source_->lookup("/x.bin"), target_->ref("/x.bin"));
        plan.copy(source_->lookup("/y.bin"), target_->ref("/y.bin"));
      },
      polled_here);
  ProgressSnapshot snapshot;
  // Waits until both copies are in their hook, for at most 3000 times 10 ms, the same 30 seconds
  // as kWait.
  for (int i = 0; i < 3000 && reading.load() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Taken before the flag is set, as the copies move on and may end right after it.
  snapshot = transfer_->process().upd_progress();
  seen.set();
  ASSERT_EQ(snapshot.in_flight.size(), 2u);
  std::vector<InFlight> expected{{"Copy /x.bin", 0, 30000}, {"Copy /y.bin", 0, 20000}};
  // Either copy may have started first, so the expected order follows the first entry.
  if (snapshot.in_flight[0].activity != "Copy /x.bin") std::swap(expected[0], expected[1]);
  EXPECT_EQ(snapshot.in_flight, expected);
  std::optional<TransferResult> result = transfer_->wait(kWait);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, TransferOutcome::kSucceeded);
  EXPECT_TRUE(transfer_->process().upd_progress().in_flight.empty());
}

// The default 0 differs from the 7 and 9 set below, so a state that did not reach the worker would
// show.
const vesk::context::Setting<int> kDepth("test.transfer_depth", 0);

TEST_F(TransferTest, WorkerCarriesTheStateAndKeepsItsCallbacksToItself) {
  kDepth.set(7);
  std::atomic<int> heard{0};
  Report::Registration caller_listens("test.custom",
                                      [&](const vesk::report::ReportArgs&) { ++heard; });
  std::unique_ptr<Report::Registration> left_behind;
  // A plain int will do: the worker writes it while planning, and the test reads it after run()
  // has returned.
  int depth_seen = 0;

  run([&](Plan&) {
    depth_seen = kDepth.get();
    Report::emit("test.custom");  // the worker starts with the caller's callbacks
    left_behind = std::make_unique<Report::Registration>("test.leak", [](const auto&) {});
  });
  EXPECT_EQ(depth_seen, 7);
  EXPECT_EQ(heard.load(), 1);
  EXPECT_FALSE(Report::has("test.leak"));  // registered in the worker's own copy

  auto other = State::root()->child();
  // Sets 9 in a state that is not entered here. The current one still says 7, so the second run
  // can see 9 only by way of options.state.
  other->set(kDepth, vesk::context::make_value(9));
  ASSERT_TRUE(transfer_->join(kWait));
  TransferOptions options;
  options.state = other;
  run([&](Plan&) { depth_seen = kDepth.get(); }, options);
  EXPECT_EQ(depth_seen, 9);
}

}  // namespace
}  // namespace planning
