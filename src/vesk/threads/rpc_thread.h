// Request threads: one thread that executes the calls queued for it, one after another, so that
// a resource bound to a thread (the file database connection) is only ever used from it.
//
//   RpcThread db_thread("filedb");
//   int n = db_thread.call([&] { return db.count(); });   // runs on "filedb", result here
//   auto pending = db_thread.call_nowait([&] { db.flush(); });
//   ...
//   pending->get();                                       // raises the call's error, if any
//
// The thread is a daemon started by the first call; it runs in a new, empty state directly on the
// root, so it sees neither the caller's configuration nor any activated service. Errors of a call
// go back to its caller; the thread goes on. A call made from the request thread itself runs at
// once (a request may call its own thread without deadlocking). Should the request loop itself
// fail, the failure goes to the thread's error handling and the next call starts a new thread,
// which also executes what was still queued.
//
// Every call queued is executed: the destructor executes what is queued and then stops and joins
// the thread, and the exit sequence (exit.h) waits for the queued calls of every RpcThread still
// alive when the process ends. Calls made from other threads while the destructor runs raise
// RuntimeError.
//
// Safe for concurrent use.
#pragma once

#include <memory>
#include <string>

#include "vesk/threads/deferred.h"
#include "vesk/threads/thread.h"

namespace vesk::threads {

namespace detail {
class RpcCore;
}

class RpcThread {
 public:
  // An empty name gives the thread Thread's default name.
  explicit RpcThread(std::string name = {});
  ~RpcThread();
  RpcThread(const RpcThread&) = delete;
  RpcThread& operator=(const RpcThread&) = delete;

  // Runs `fn` (a callable without arguments) on the request thread and returns its value, or
  // raises its error here.
  template <typename Fn>
  CallValue<Fn> call(Fn fn) {
    return call_nowait(std::move(fn))->take();
  }

  // Queues `fn` and returns the deferred call to wait on later.
  template <typename Fn>
  std::shared_ptr<DeferredCall<CallValue<Fn>>> call_nowait(Fn fn) {
    auto call = make_deferred_call(std::move(fn));
    submit(call);
    return call;
  }

  // Queues any deferred task. An error raised by the task's execute() itself (rather than
  // delivered to its waiter) ends the request loop.
  void submit(std::shared_ptr<DeferredTask> task);

  // Waits until every call queued so far has been executed. From the request thread itself it
  // returns at once.
  void drain();

  // The request thread; null before the first call and after the loop failed.
  Thread::Ptr thread() const;
  const std::string& name() const;

 private:
  std::shared_ptr<detail::RpcCore> core_;
};

}  // namespace vesk::threads
