// Deferred results and calls: a value that one thread delivers and others wait for.
//
//   auto call = make_deferred_call([&] { return db.count(); });
//   queue.put(call);          // another thread runs call->execute()
//   int n = call->get();      // waits; the value, or the call's error raised here
//
// Both are shared between the producing and the waiting threads (hold them in shared_ptr) and are
// safe for concurrent use. An outcome is delivered once; a second delivery raises RuntimeError.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "vesk/errors.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/threads/locks.h"
#include "vesk/threads/outcome.h"

namespace vesk::threads {

template <typename T>
class DeferredResult {
 public:
  DeferredResult() = default;
  DeferredResult(const DeferredResult&) = delete;
  DeferredResult& operator=(const DeferredResult&) = delete;
  virtual ~DeferredResult() = default;

  template <typename U = T>
  requires(!std::is_void_v<U>) void set(U value) { set_outcome(Result<T>{std::move(value)}); }
  void set() requires std::is_void_v<T> { set_outcome(Result<>{}); }
  void set_outcome(Outcome<T> outcome) {
    {
      std::lock_guard lock(mutex_);
      if (outcome_) throw RuntimeError("deferred result already set");
      outcome_.emplace(std::move(outcome));
    }
    ready_.set();
  }

  // Waits for the outcome and returns its value or raises its error (in the calling thread).
  decltype(auto) get() const {
    ready_.wait();
    return (*outcome_)();
  }
  // Waits and moves the value out: for one consumer, or for values that can't be copied.
  T take() {
    ready_.wait();
    return std::move(*outcome_)();
  }
  // The ready flag's wait: true when the outcome is there.
  bool wait(Seconds timeout = std::nullopt) const { return ready_.wait(timeout); }
  bool ready() const { return ready_.is_set(); }
  // The outcome; only valid once ready() (it doesn't change after that).
  const Outcome<T>& outcome() const { return *outcome_; }

 private:
  // outcome_ is written once under mutex_ before ready_ is set and only read after ready_ was
  // seen set, so readers need no lock.
  std::mutex mutex_;
  std::optional<Outcome<T>> outcome_;
  Flag ready_;
};

// Something a worker thread runs once without seeing its type (request queues hold these).
class DeferredTask {
 public:
  virtual ~DeferredTask() = default;
  // Runs the task. Errors of the work are delivered to whoever waits, not raised here; an error
  // that execute() itself raises is a failure of the thread running it.
  virtual void execute() = 0;
};

template <typename T>
class DeferredCall : public DeferredResult<T>, public DeferredTask {
 public:
  explicit DeferredCall(std::function<T()> fn) : fn_(std::move(fn)) {}

  // Runs the call and stores its outcome; the callable is dropped afterwards. A second execute()
  // is ignored: the outcome is already there.
  void execute() noexcept override {
    std::function<T()> fn;
    {
      std::lock_guard lock(fn_mutex_);
      fn = std::move(fn_);
      fn_ = nullptr;
    }
    if (!fn) return;
    Outcome<T> outcome = get_result(fn);
    fn = nullptr;
    try {
      this->set_outcome(std::move(outcome));
    } catch (...) {
      // Only reachable when someone also set the result by hand: a programming error.
      excepthook::handle_uncaught(std::current_exception());
    }
  }

 private:
  std::mutex fn_mutex_;
  std::function<T()> fn_;
};

// A deferred call of `fn` (any callable without arguments; bind arguments with a lambda).
template <typename Fn>
std::shared_ptr<DeferredCall<CallValue<Fn>>> make_deferred_call(Fn fn) {
  return std::make_shared<DeferredCall<CallValue<Fn>>>(std::move(fn));
}

}  // namespace vesk::threads
