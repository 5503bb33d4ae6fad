// Threads that carry their context state.
//
//   auto worker = Thread::create([&] { walk(root); }, "filedb-walk");
//   worker->start();   // runs in a frozen clone of the caller's current state
//   ...
//   worker->join();
//
// A Thread runs one function once. Unless a state was set before start(), the function runs in a
// clone of the starter's current state; cloning freezes the starter's state, so both keep seeing
// the configuration of that moment. An error escaping the function is handled by the thread as
// its ignore_errors mode says (see IgnoreErrors); the thread then ends normally.
//
// Daemon and non-daemon threads. C++ has no interpreter that waits for threads, so "daemon" is
// defined here by what process exit does:
//  - A non-daemon thread is waited for. Its std::thread handle belongs to the process-wide thread
//    table (never to the Thread object, which may go away first); join() or, at the latest, the
//    exit sequence (run_exit_sequence(), registered with std::atexit when the first Thread
//    starts) joins it before static objects are destroyed. Handles of threads that ended without
//    being joined are joined by the next start().
//  - A daemon thread may still run when the process ends: its std::thread is detached at start,
//    nobody waits for it and the system ends it with the process. It must not depend on objects
//    with static storage once exit has begun; the program's long-lived daemons (request threads)
//    are drained by the exit sequence. join() on a daemon waits for its `stopped` flag.
// A new thread is a daemon when the thread creating it is one; start_daemon() makes it one.
// Either way no std::thread is ever destroyed while joinable.
//
// Thread objects are shared (create() returns a shared_ptr) and safe for concurrent use.
// Configuration (daemon, state, ignore_errors) is only accepted before start().
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vesk/context/state.h"
#include "vesk/threads/locks.h"

namespace vesk::threads {

// What a thread does with an error that escapes its function.
enum class IgnoreErrors {
  kNo,     // hand it to the uncaught-error hooks (excepthook::handle_uncaught)
  kLog,    // error record "Thread raised an exception" with the error, on logger "threads"
  kDebug,  // debug record "Thread raised an exception %s" with the error's text
};

class Thread : public std::enable_shared_from_this<Thread> {
  struct Private {};

 public:
  using Ptr = std::shared_ptr<Thread>;
  using Function = std::function<void()>;

  // A new, unstarted thread running `fn`; an empty name becomes "Thread-<n>".
  static Ptr create(Function fn, std::string name = {});
  Thread(Private, Function fn, std::string name, bool daemon);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread and returns once it runs. RuntimeError "thread already started" on a second
  // start (and on the stand-in of a thread not started here).
  Ptr start();
  // Marks the thread as daemon, then start().
  Ptr start_daemon();
  // Waits until the thread has ended or the timeout (seconds) passed; true when it has ended.
  // RuntimeError "cannot join thread before it is started" / "cannot join current thread".
  bool join(Seconds timeout = std::nullopt);

  bool is_alive() const { return started_.is_set() && !stopped_.is_set(); }
  bool is_current() const { return id() == std::this_thread::get_id(); }
  const std::string& name() const { return name_; }
  // The system thread's id once it runs; a default id before.
  std::thread::id id() const { return id_.load(); }
  const Flag& started() const { return started_; }
  const Flag& stopped() const { return stopped_; }
  // Whether this is the stand-in of the process's main thread.
  bool is_main() const { return is_main_; }

  bool daemon() const;
  void set_daemon(bool daemon);
  // The state the function runs in: null until start() fills it, unless set before.
  context::State::Ptr state() const;
  void set_state(context::State::Ptr state);
  IgnoreErrors ignore_errors() const;
  void set_ignore_errors(IgnoreErrors mode);

  // The calling thread's Thread; for a thread not started here (the main thread, a foreign
  // thread) a stand-in that is started, carries current_thread_name() and ends with the thread.
  static Ptr get();
  // The running thread with that id, or null.
  static Ptr find(std::thread::id id);

 private:
  friend struct CurrentThread;
  void require_unstarted() const;
  void launch(const Ptr& self, bool daemon);
  void body();
  void run_function();
  void report_error(const std::exception_ptr& error) noexcept;
  void finish() noexcept;

  const std::string name_;
  Function fn_;  // touched only by start() before the thread exists and by the body
  bool is_main_ = false;
  Flag started_;
  Flag stopped_;
  std::atomic<std::thread::id> id_{};
  std::atomic<bool> start_called_{false};

  mutable std::mutex mutex_;  // guards the members below
  bool daemon_;
  context::State::Ptr state_;
  IgnoreErrors ignore_errors_ = IgnoreErrors::kNo;
};

}  // namespace vesk::threads
