// Attempt loops: network operations are repeated in attempts until one succeeds.
//
//   auto response = autoretry(720).run([&](Attempt& attempt) {
//     return with_hooks({&rewind, &sleeper}, [&] {
//       try {
//         return send(request);
//       } catch (const S3Error& e) {
//         if (worth_retrying(e)) retry();   // another attempt, or e raised on the last one
//         throw;
//       }
//     });
//   });
//
// This component only provides the loop, the signal by which failing code asks for another
// attempt (retry()), and the hooks that undo side effects between attempts (hooks.h). Which errors
// deserve a retry and how long to wait belong to the code that uses it.
//
// Each attempt runs in a child of the caller's context state with `cur_attempt` set to it, so
// loops on different threads never see each other, and in nested loops the inner attempt shadows
// the outer one until it ends.
//
// The retry signal is not an error: it derives neither from vesk::Error nor std::exception, so
// `catch (const std::exception&)` lets it pass. A `catch (...)` between retry() and the attempt
// must rethrow it.
//
// Loops and attempts belong to the thread running them; cur_attempt is safe to read anywhere.
#pragma once

#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "vesk/context/setting.h"
#include "vesk/context/state.h"

namespace vesk::autoretry {

class Attempt;
using AttemptPtr = std::shared_ptr<Attempt>;

// The attempt the calling code runs in; null outside any attempt.
inline const context::Setting<AttemptPtr> cur_attempt("cur_attempt", nullptr);

// Thrown by retry() to end an attempt early; swallowed by the attempt. Internal: don't catch it.
struct RetrySignal final {};

class Attempt : public std::enable_shared_from_this<Attempt> {
 public:
  // `loop_started`: see loop_started().
  Attempt(long number, long max_attempts, bool allow_fail, double loop_started = 0)
      : number_(number),
        max_attempts_(max_attempts),
        allow_fail_(allow_fail),
        loop_started_(loop_started) {}
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  // Numbered from 1.
  long number() const { return number_; }
  bool last() const { return number_ == max_attempts_; }
  // Whether retry() asks for another attempt (else it raises the error it is given).
  bool catch_errors() const { return allow_fail_ || !last(); }
  bool success() const { return success_; }
  // When the loop's first attempt was handed out, on the monotonic clock of platform::Env: how
  // long the operation has been trying is for a policy to limit.
  double loop_started() const { return loop_started_; }
  // The child state entered for the attempt; null outside run().
  const context::State::Ptr& state() const { return state_; }

  // Runs `work` in the attempt's scope: a child of the current state with cur_attempt set to
  // this attempt. True when `work` returned (the attempt succeeded); false when the retry signal
  // ended it; any other error propagates. An attempt runs once.
  bool run(const std::function<void()>& work);

 private:
  const long number_;
  const long max_attempts_;
  const bool allow_fail_;
  const double loop_started_;
  bool success_ = false;
  bool ran_ = false;
  context::State::Ptr state_;
};

class Loop {
 public:
  static constexpr long kNoLimit = std::numeric_limits<long>::max();

  // `max_attempts` nullopt: no limit. With `allow_fail`, a last attempt ended by retry() ends
  // the loop quietly (run() answers "no result") instead of raising the error.
  explicit Loop(std::optional<long> max_attempts = std::nullopt, bool allow_fail = false)
      : max_attempts_(max_attempts.value_or(kNoLimit)), allow_fail_(allow_fail) {}
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // The next attempt; null when an attempt succeeded or the attempts are used up.
  AttemptPtr next();

  // Runs `work` in attempts until one returns. `work` takes an Attempt& or nothing. Returns its
  // value in an optional (a bool for work without a value), empty (false) when the loop ended
  // without success (allow_fail, or max_attempts 0). Errors that aren't the retry signal leave
  // the loop at once.
  template <typename Work>
  auto run(Work&& work);

  long max_attempts() const { return max_attempts_; }
  bool allow_fail() const { return allow_fail_; }
  // Attempts started so far.
  long attempt() const { return attempt_; }
  bool success() const { return current_ && current_->success(); }
  bool last_attempt() const { return attempt_ == max_attempts_; }
  bool catch_errors() const { return allow_fail_ || !last_attempt(); }

 private:
  const long max_attempts_;
  const bool allow_fail_;
  long attempt_ = 0;
  double started_ = 0;  // set with the first attempt
  AttemptPtr current_;
};

// A loop of up to `max_attempts` attempts (nullopt: no limit).
inline Loop autoretry(std::optional<long> max_attempts = std::nullopt, bool allow_fail = false) {
  return Loop(max_attempts, allow_fail);
}

// Asks for another attempt. Inside an attempt whose catch_errors() holds, throws the retry
// signal. Otherwise raises `error` when given, else re-raises the error being handled, else
// raises RuntimeError "retry() was called without an error and this was the last attempt".
[[noreturn]] void retry(std::exception_ptr error = nullptr);

// True inside an attempt that is not the last.
bool can_retry();

namespace detail {

template <typename Work>
decltype(auto) invoke_work(Work& work, Attempt& attempt) {
  if constexpr (std::is_invocable_v<Work&, Attempt&>) {
    return work(attempt);
  } else {
    return work();
  }
}

template <typename Work>
using WorkResult =
    std::remove_cvref_t<decltype(invoke_work(std::declval<Work&>(), std::declval<Attempt&>()))>;

}  // namespace detail

template <typename Work>
auto Loop::run(Work&& work) {
  using R = detail::WorkResult<Work>;
  if constexpr (std::is_void_v<R>) {
    while (AttemptPtr attempt = next()) {
      if (attempt->run([&] { detail::invoke_work(work, *attempt); })) return true;
    }
    return false;
  } else {
    std::optional<R> result;
    while (AttemptPtr attempt = next()) {
      if (attempt->run([&] { result.emplace(detail::invoke_work(work, *attempt)); })) break;
    }
    return result;
  }
}

}  // namespace vesk::autoretry
