/*
 * Steps through numbered attempts: Loop::next() hands one out, Attempt::run() executes the work in
 * a child context state, and a RetrySignal thrown by retry() comes back as false, which sends
 * Loop::run() to next() again.
 */
#include "vesk/autoretry/autoretry.h"

#include "platform/env.h"
#include "vesk/context/value.h"
#include "vesk/errors.h"

namespace vesk::autoretry {

bool Attempt::run(const std::function<void()>& work) {
  if (ran_) throw RuntimeError("an attempt runs once");
  ran_ = true;
  state_ = context::State::get()->child();
  // shared_from_this() needs a shared_ptr to own the attempt already, as next() arranges.
  state_->set(cur_attempt, context::make_value(shared_from_this()));
  // The state holds this attempt: dropping it when the attempt ends breaks the cycle (clones
  // that threads started inside still hold both).
  struct DropState {
    context::State::Ptr& state;
    ~DropState() { state.reset(); }
  } drop{state_};
  try {
    context::StateScope scope(state_);
    work();
  } catch (const RetrySignal&) {
    return false;
  }
  success_ = true;
  return true;
}

AttemptPtr Loop::next() {
  if (success() || attempt_ >= max_attempts_) return nullptr;
  // Later attempts carry this same start time, so it spans the whole loop.
  if (++attempt_ == 1) started_ = platform::Env::get().monotonic();
  current_ = std::make_shared<Attempt>(attempt_, max_attempts_, allow_fail_, started_);
  return current_;
}

void retry(std::exception_ptr error) {
  AttemptPtr attempt = cur_attempt.get();
  if (attempt && attempt->catch_errors()) throw RetrySignal{};
  if (error) std::rethrow_exception(error);
  // A bare throw with no exception being handled would terminate the program, hence the test.
  if (std::current_exception()) throw;
  throw RuntimeError("retry() was called without an error and this was the last attempt");
}

bool can_retry() {
  AttemptPtr attempt = cur_attempt.get();
  return attempt && !attempt->last();
}

}  // namespace vesk::autoretry
