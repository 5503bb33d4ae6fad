// Retry hooks: scope objects that undo an attempt's side effects or wait before the next one.
//
// A hook's scope is entered inside an attempt around the work (with_hooks). Leaving it:
//  - without error runs on_cleanup();
//  - with the retry signal while can_retry() holds (another attempt follows) runs on_retry();
//  - any other way does nothing.
// The scope never swallows anything. With several hooks the first listed is the outermost, so
// on_retry actions run from the last listed to the first ({&rewind, &sleeper}: first the wait,
// then the rewind). An action that raises stops the hooks outside it, as nested scopes would.
//
// A hook object usually lives across the attempts of one operation (created before the loop) and
// belongs to the thread running the loop.
#pragma once

#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>

#include "vesk/autoretry/autoretry.h"

namespace vesk::autoretry {

class RetryHook {
 public:
  RetryHook() = default;
  RetryHook(const RetryHook&) = default;
  RetryHook(RetryHook&&) = default;
  RetryHook& operator=(const RetryHook&) = default;
  RetryHook& operator=(RetryHook&&) = default;
  virtual ~RetryHook() = default;

  // Before the next attempt, with the attempt that just failed.
  virtual void on_retry(const Attempt& attempt) { (void)attempt; }
  // After the work succeeded.
  virtual void on_cleanup() {}

  // Runs `work` inside this hook's scope; returns what it returns.
  template <typename Work>
  decltype(auto) scope(Work&& work);
};

// A hook driven by a routine made by retry_manager: the routine's set-up part has run when the
// hook is made; each on_retry runs its step with the failed attempt; on_cleanup ends it (the step
// and everything it captured are released), after which on_retry does nothing.
class GenRetryHook : public RetryHook {
 public:
  using Step = std::function<void(const Attempt&)>;
  explicit GenRetryHook(Step step) : step_(std::move(step)) {}

  void on_retry(const Attempt& attempt) override {
    if (step_) step_(attempt);
  }
  void on_cleanup() override { step_ = nullptr; }
  bool finished() const { return !step_; }

 private:
  Step step_;
};

// A factory of GenRetryHooks. `routine(args...)` runs the set-up part and returns the step to run
// on each retry (a callable taking const Attempt&), typically a lambda owning the routine's state:
//
//   auto doubling_sleep = retry_manager([](double first) {
//     return [wait = first](const Attempt&) mutable { platform::Env::get().sleep(wait); wait *= 2;
//     };
//   });
//   GenRetryHook sleeper = doubling_sleep(0.5);
template <typename Routine>
auto retry_manager(Routine routine) {
  return [routine = std::move(routine)](auto&&... args) {
    return GenRetryHook(GenRetryHook::Step(routine(std::forward<decltype(args)>(args)...)));
  };
}

namespace detail {
// Runs `work` inside the scopes of `hooks` (first = outermost).
void run_in_hooks(std::initializer_list<RetryHook*> hooks, const std::function<void()>& work);
}  // namespace detail

// Runs `work` inside the scopes of `hooks`, the first listed outermost; returns what it returns.
template <typename Work>
decltype(auto) with_hooks(std::initializer_list<RetryHook*> hooks, Work&& work) {
  using R = std::invoke_result_t<Work&>;
  if constexpr (std::is_void_v<R>) {
    detail::run_in_hooks(hooks, [&] { work(); });
  } else {
    std::optional<std::remove_cvref_t<R>> result;
    detail::run_in_hooks(hooks, [&] { result.emplace(work()); });
    return std::remove_cvref_t<R>(std::move(*result));
  }
}

template <typename Work>
decltype(auto) RetryHook::scope(Work&& work) {
  return with_hooks({this}, std::forward<Work>(work));
}

}  // namespace vesk::autoretry
