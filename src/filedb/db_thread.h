// The file database's thread: a request thread whose loop also flushes on a timer.
//
// Loop: remember when the last periodic flush happened (at first: the start); wait up to
// `interval` seconds for a request; when more than `interval` seconds have passed since the last
// periodic flush and `due()` says there is something to write, call `flush()` and remember the
// time; run the request, if one came, and count it done also when it failed. Time is
// platform::Env's monotonic clock, so tests move it instead of sleeping.
//
// The thread is a daemon running in a fresh state on the root (it sees no caller configuration).
// call() from the thread itself runs the function at once. stop() lets the loop run what is queued
// and end; called on the thread itself (its owner was destroyed by one of its own requests) it
// returns at once and the loop ends after that request, without calling the hooks again.
//
// Safe for concurrent use. The hooks run on the thread only and must not raise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vesk/threads/deferred.h"
#include "vesk/threads/outcome.h"

namespace filedb {

class DbThread {
 public:
  struct Hooks {
    std::function<bool()> due;
    std::function<void()> flush;
  };

  // Starts the thread. `interval` must be positive (ValueError).
  DbThread(std::string name, double interval, Hooks hooks);
  // stop().
  ~DbThread();
  DbThread(const DbThread&) = delete;
  DbThread& operator=(const DbThread&) = delete;

  // Runs `fn` on the thread and returns its value, or raises its error here.
  template <typename Fn>
  vesk::threads::CallValue<Fn> call(Fn fn) {
    if (is_current()) return fn();
    auto task = vesk::threads::make_deferred_call(std::move(fn));
    submit(task);
    return task->take();
  }

  // Queues a task without waiting; RuntimeError once stopped.
  void submit(std::shared_ptr<vesk::threads::DeferredTask> task);
  // Waits until every request queued so far ran, without limit or up to `timeout` seconds; true
  // when they did. At once on the thread itself.
  bool drain(std::optional<double> timeout = std::nullopt);
  bool is_current() const;
  void stop() noexcept;

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace filedb
