/*
 * Runs calls on the request thread of an RpcThread and checks where they run, what comes back and
 * what becomes of calls still queued. call() blocks for the result, while call_nowait() and
 * submit() only queue. An error in a called function travels back to the caller; an error from the
 * task itself ends the thread, and the next call starts another. Some tests hold the thread at a
 * Flag so that calls pile up, and open it from a helper thread while the test's own thread goes on
 * to the blocking operation.
 */
#include "vesk/threads/rpc_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "vesk/context/service.h"
#include "vesk/context/setting.h"
#include "vesk/errors.h"
#include "vesk/threads/exit.h"
#include "vesk/threads/ident.h"
#include "support/thread_support.h"

namespace vesk::threads {
namespace {

using context::State;
using context::StateScope;
using testing_support::UncaughtCapture;

// The default, 1, is what the root state yields; a request that saw the caller's 7 would be
// running in the wrong state.
const context::Setting<int> kQuota("rpc_test_quota", 1);

struct Clock : context::Service<Clock> {
  static constexpr const char* kServiceName = "RpcTestClock";
  virtual int tick() const { return 0; }
};
struct FakeClock : Clock {
  int tick() const override { return 99; }
};

class RpcThreadTest : public ::testing::Test {
 protected:
  // Settings and services changed by a test land in this child, so the root that requests read
  // from stays untouched.
  RpcThreadTest() : scope_(State::root()->child()) {}
  StateScope scope_;
};

TEST_F(RpcThreadTest, CallRunsOnTheRequestThreadAndReturnsItsValue) {
  RpcThread rpc("filedb");
  EXPECT_EQ(rpc.thread(), nullptr) << "started by the first call";
  auto where =
      rpc.call([] { return std::make_pair(std::this_thread::get_id(), current_thread_name()); });
  EXPECT_NE(where.first, std::this_thread::get_id());
  EXPECT_EQ(where.second, "filedb");
  ASSERT_NE(rpc.thread(), nullptr);
  EXPECT_TRUE(rpc.thread()->daemon());
  EXPECT_EQ(rpc.call([] { return std::this_thread::get_id(); }), where.first)
      << "one thread for all";
}

TEST_F(RpcThreadTest, ErrorsGoBackToTheCallerAndTheThreadGoesOn) {
  RpcThread rpc;
  try {
    // The return type is written out because a lambda that only throws would deduce void, and this
    // case is about a call with a value.
    rpc.call([]() -> int { throw ValueError("no such row"); });
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "no such row");
  }
  // Nothing is thrown here: the error stays in the deferred call until get() raises it.
  auto pending = rpc.call_nowait([] { throw IOError("disk"); });
  EXPECT_THROW(pending->get(), IOError);
  EXPECT_EQ(rpc.call([] { return 3; }), 3);
}

TEST_F(RpcThreadTest, RequestsRunInAnEmptyStateOnTheRoot) {
  kQuota.set(7);
  Clock::activate<FakeClock>();
  RpcThread rpc;
  auto seen = rpc.call([] {
    State::Ptr state = State::get();
    return std::make_tuple(kQuota.get(), Clock::get()->tick(), state->parent() == State::root());
  });
  EXPECT_EQ(seen, std::make_tuple(1, 0, true));
  EXPECT_FALSE(State::get()->frozen()) << "the caller's state isn't cloned";
}

TEST_F(RpcThreadTest, ACallFromTheRequestThreadItselfRunsAtOnce) {
  RpcThread rpc;
  int answer = rpc.call([&] {
    std::thread::id outer = std::this_thread::get_id();
    // Queued normally, the inner call would wait behind the outer one, which waits for it: a
    // deadlock. Run in place it gives 41, plus 1 is 42; on another thread it would give -1 and the
    // answer 0.
    return rpc.call([&] { return std::this_thread::get_id() == outer ? 41 : -1; }) + 1;
  });
  EXPECT_EQ(answer, 42);
}

// The first call holds the thread until `gate` is set, so the others stay queued.
std::vector<std::shared_ptr<DeferredCall<void>>> queue_behind_gate(RpcThread& rpc, Flag& gate,
                                                                   std::atomic<int>& done, int n) {
  std::vector<std::shared_ptr<DeferredCall<void>>> calls;
  // The gate call comes first, so the result holds n + 1 entries. `gate` and `done` are captured
  // by reference and must outlive the queued calls.
  calls.push_back(rpc.call_nowait([&gate] { gate.wait(); }));
  for (int i = 0; i < n; ++i) calls.push_back(rpc.call_nowait([&done] { ++done; }));
  return calls;
}

TEST_F(RpcThreadTest, EveryQueuedCallIsExecutedBeforeDestruction) {
  // These are declared outside the inner block because the calls still use them while the
  // RpcThread is being destroyed.
  Flag gate;
  std::atomic<int> done{0};
  std::vector<std::shared_ptr<DeferredCall<void>>> calls;
  std::optional<std::thread> opener;
  Thread::Ptr request_thread;
  {
    RpcThread rpc;
    calls = queue_behind_gate(rpc, gate, done, 50);
    // Keeps the thread object reachable for the check after its owner is gone.
    request_thread = rpc.thread();
    // Certain whatever the scheduling, since the gate is still shut.
    EXPECT_EQ(done.load(), 0);
    opener.emplace([&] { gate.set(); });
  }  // the destructor runs while (most of) the calls are still queued
  EXPECT_EQ(done.load(), 50);
  for (const auto& call : calls) EXPECT_TRUE(call->ready());
  EXPECT_TRUE(request_thread->stopped()) << "stopped and joined";
  opener->join();
}

TEST_F(RpcThreadTest, TheExitSequenceWaitsForQueuedCalls) {
  RpcThread rpc;
  Flag gate;
  std::atomic<int> done{0};
  auto calls = queue_behind_gate(rpc, gate, done, 20);
  // The next step blocks this thread until the queue has run dry, so the gate has to be opened
  // from elsewhere.
  std::thread opener([&] { gate.set(); });
  // Whether the calls were still queued when it looked depends on the opener; either way they
  // are all done when it returns.
  detail::finish_request_threads();
  EXPECT_EQ(done.load(), 20);
  EXPECT_FALSE(detail::finish_request_threads()) << "nothing queued any more";
  EXPECT_TRUE(rpc.thread()->is_alive()) << "waiting doesn't stop the thread";
  EXPECT_EQ(rpc.call([] { return 1; }), 1);
  opener.join();
}

// A task whose execute() itself fails: the request loop fails.
struct BrokenTask : DeferredTask {
  void execute() override { throw SystemError("loop broken"); }
};

TEST_F(RpcThreadTest, AFailedLoopIsReplacedByANewThreadOnTheNextCall) {
  UncaughtCapture uncaught;
  RpcThread rpc("worker");
  rpc.call([] {});
  Thread::Ptr first = rpc.thread();
  // A function passed to call() has its error stored for the caller. A task handed straight to
  // submit() has no such layer, so the error escapes into the loop.
  rpc.submit(std::make_shared<BrokenTask>());
  ASSERT_TRUE(uncaught.wait());
  // The hook can fire while the thread is still ending; only after the join is it certain that it
  // is gone and thread() is null.
  first->join();
  EXPECT_EQ(rpc.thread(), nullptr);
  ASSERT_EQ(uncaught.errors().size(), 1u);
  EXPECT_THROW(std::rethrow_exception(uncaught.errors()[0]), SystemError);

  EXPECT_EQ(rpc.call([] { return current_thread_name(); }), "worker");
  // `first` still holds the old object, so its address can't have been reused and a different
  // pointer means a new thread.
  EXPECT_NE(rpc.thread(), first);
}

TEST_F(RpcThreadTest, DrainWaitsForCallsQueuedSoFar) {
  RpcThread rpc;
  rpc.drain();  // nothing queued, no thread: returns
  Flag gate;
  std::atomic<int> done{0};
  // The returned handles are dropped at once; the queue itself keeps the calls alive until they
  // have run.
  queue_behind_gate(rpc, gate, done, 5);
  std::thread opener([&] { gate.set(); });
  rpc.drain();
  EXPECT_EQ(done.load(), 5);
  opener.join();
}

}  // namespace
}  // namespace vesk::threads
