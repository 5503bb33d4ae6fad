// Futures: a place where an outcome arrives later, with a continuation run when it does.
//
// set() stores the outcome and then calls on_done with it, on the thread that set it. By default
// on_done calls the outcome, so a failure that nobody waits for is raised where the future was
// set (on the GUI thread that reaches the uncaught-error hooks). Whoever waits replaces on_done
// (a coroutine installs its resumption); an AsyncFlag has no on_done.
//
// Futures are shared between threads (hold them in shared_ptr); set, clear and the accessors are
// safe for concurrent use. on_done runs outside the future's lock, so it may use the future.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "vesk/threads/outcome.h"

namespace vesk::async {

using threads::Failure;
using threads::Outcome;
using threads::Result;

template <typename T>
class Future {
 public:
  using value_type = T;
  using OnDone = std::function<void(const Outcome<T>&)>;

  Future() : on_done_([](const Outcome<T>& outcome) { outcome(); }) {}
  Future(const Future&) = delete;
  Future& operator=(const Future&) = delete;
  virtual ~Future() = default;

  // Stores the outcome (replacing an earlier one) and calls on_done with it.
  void set(Outcome<T> outcome) {
    auto res = std::make_shared<const Outcome<T>>(std::move(outcome));
    OnDone on_done;
    {
      std::lock_guard lock(mutex_);
      res_ = res;
      on_done = on_done_;
    }
    if (on_done) on_done(*res);
  }

  // The outcome; null until set.
  std::shared_ptr<const Outcome<T>> res() const {
    std::lock_guard lock(mutex_);
    return res_;
  }
  bool done() const { return res() != nullptr; }

  // Replaces the continuation; an empty function means none.
  void set_on_done(OnDone on_done) {
    std::lock_guard lock(mutex_);
    on_done_ = std::move(on_done);
  }

  // Installs `on_done` as the continuation unless the outcome is there already, and answers
  // whether it did: done() and set_on_done() in one step, for a waiter racing the thread that
  // sets the future.
  bool continue_with(OnDone on_done) {
    std::lock_guard lock(mutex_);
    if (res_) return false;
    on_done_ = std::move(on_done);
    return true;
  }

 protected:
  void reset() {
    std::lock_guard lock(mutex_);
    res_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Outcome<T>> res_;
  OnDone on_done_;
};

// A future that can be set with a plain value, cleared and set again; it has no on_done unless
// one is installed.
template <typename T = bool>
class AsyncFlag : public Future<T> {
 public:
  AsyncFlag() { this->set_on_done(nullptr); }

  using Future<T>::set;
  void set(T value) { Future<T>::set(Result<T>{std::move(value)}); }
  void clear() { this->reset(); }
};

}  // namespace vesk::async
