/*
 * Exercises how the result of a call, whether value or exception, is captured and handed to
 * whoever asks for it later. An outcome holds either of the two and returns or rethrows it when
 * called. Deferred results and calls add waiting: one thread delivers or executes, and another
 * blocks in get() until that has happened.
 */
#include "vesk/threads/deferred.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "vesk/errors.h"
#include "vesk/threads/outcome.h"

namespace vesk::threads {
namespace {

TEST(OutcomeTest, GetResultCapturesValuesAndErrors) {
  Outcome<int> value = get_result([](int a, int b) { return a + b; }, 2, 3);
  EXPECT_TRUE(value.ok());
  EXPECT_EQ(value.exc_info(), nullptr);
  EXPECT_EQ(value(), 5);

  Outcome<void> nothing = get_result([] {});
  EXPECT_TRUE(nothing.ok());
  EXPECT_NO_THROW(nothing());

  Outcome<std::string> failed = get_result([]() -> std::string { throw NotFoundError("gone"); });
  EXPECT_FALSE(failed.ok());
  ASSERT_NE(failed.exc_info(), nullptr);
  // Raised again with its class and text, every time it is called.
  for (int i = 0; i < 2; ++i) {
    try {
      failed();
      FAIL();
    } catch (const NotFoundError& e) {
      EXPECT_STREQ(e.what(), "gone");
    }
  }
}

TEST(OutcomeTest, ForeignExceptionsAndReferencesAreKept) {
  // An int is not derived from std::exception, yet it is kept and rethrown with its own type.
  Outcome<void> odd = get_result([] { throw 7; });
  EXPECT_THROW(odd(), int);

  static const std::string kText = "kept";
  // The lambda returns a reference, but the outcome type holds a std::string of its own.
  Outcome<std::string> copied = get_result([]() -> const std::string& { return kText; });
  EXPECT_EQ(copied(), "kept");

  Outcome<std::unique_ptr<int>> owned = Result{std::make_unique<int>(4)};
  // A unique_ptr cannot be copied, so the value is moved out by calling the outcome as an rvalue.
  std::unique_ptr<int> moved = std::move(owned)();
  EXPECT_EQ(*moved, 4);
}

TEST(DeferredResultTest, GetWaitsForTheValueFromAnotherThread) {
  DeferredResult<int> result;
  EXPECT_FALSE(result.ready());
  EXPECT_FALSE(result.wait(0.0));
  std::thread producer([&] { result.set(11); });
  EXPECT_EQ(result.get(), 11);
  EXPECT_TRUE(result.wait(0.0));
  producer.join();
}

TEST(DeferredResultTest, IsDeliveredOnlyOnce) {
  DeferredResult<void> result;
  result.set();
  try {
    result.set();
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "deferred result already set");
  }
  // The refused second delivery leaves the first one intact.
  EXPECT_NO_THROW(result.get());
}

TEST(DeferredCallTest, ExecuteStoresTheOutcomeForTheWaiter) {
  int runs = 0;
  // A second run would return 20 and raise runs to 2, so both checks after the repeated execute()
  // would notice it.
  auto call = make_deferred_call([&] { return ++runs * 10; });
  std::thread worker([&] { call->execute(); });
  EXPECT_EQ(call->get(), 10);
  worker.join();
  call->execute();  // already executed: ignored
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(call->get(), 10);
}

TEST(DeferredCallTest, TheCallsErrorIsRaisedInTheWaitingThread) {
  auto call = make_deferred_call([]() -> int { throw ValueError("bad input"); });
  std::thread worker([&] { call->execute(); });  // must not raise on the worker
  worker.join();
  // The worker has been joined, so the outcome is complete before it is read here.
  EXPECT_NE(call->outcome().exc_info(), nullptr);
  try {
    call->get();
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "bad input");
  }
}

TEST(DeferredCallTest, TakeMovesAValueThatCannotBeCopied) {
  auto call = make_deferred_call([] { return std::make_unique<std::string>("blob"); });
  call->execute();
  // take() gives the pointer away instead of copying it, which a unique_ptr would not allow.
  EXPECT_EQ(*call->take(), "blob");
}

}  // namespace
}  // namespace vesk::threads
