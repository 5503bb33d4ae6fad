#include "vesk/threads/thread.h"

#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk/errors.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/format.h"
#include "vesk/log/log.h"
#include "vesk/threads/detail/wait.h"
#include "vesk/threads/exit.h"
#include "vesk/threads/ident.h"

namespace vesk::threads {

namespace {

// The process-wide thread table. It is never destroyed, so threads ending during static
// destruction can still unregister.
struct ThreadTable {
  std::mutex mutex;
  // Running threads (and stand-ins) by system id, for Thread::find().
  std::unordered_map<std::thread::id, std::weak_ptr<Thread>> active;
  // Handles of non-daemon threads not joined yet, and which of them have ended their body.
  std::unordered_map<std::thread::id, std::thread> handles;
  std::unordered_set<std::thread::id> ended;
};

ThreadTable& table() {
  return detail::immortal<ThreadTable>();
}

// Takes the handles selected by `pick` out of the table (never the caller's own) and joins them.
template <typename Pick>
std::size_t join_handles(Pick pick) {
  const std::thread::id me = std::this_thread::get_id();
  std::vector<std::thread> taken;
  {
    std::lock_guard lock(table().mutex);
    for (auto it = table().handles.begin(); it != table().handles.end();) {
      if (it->first != me && pick(it->first)) {
        table().ended.erase(it->first);
        taken.push_back(std::move(it->second));
        it = table().handles.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (std::thread& handle : taken) handle.join();
  return taken.size();
}

// Joins non-daemon threads that ended without being joined (their join returns at once), so that
// finished threads don't pile up.
void reap_ended() {
  join_handles([](std::thread::id id) { return table().ended.count(id) != 0; });
}

const log::Logger& thread_log() {
  // Never destroyed: threads may log while static objects are being destroyed.
  static const log::Logger& logger = *std::make_unique<log::Logger>("threads").release();
  return logger;
}

}  // namespace

// The calling thread's Thread. A stand-in ends when its thread does.
struct CurrentThread {
  Thread::Ptr thread;
  bool stand_in = false;
  ~CurrentThread() {
    if (thread && stand_in) thread->finish();
  }
};

namespace {
thread_local CurrentThread tls_current;
}  // namespace

Thread::Thread(Private, Function fn, std::string name, bool daemon)
    : name_(std::move(name)), fn_(std::move(fn)), daemon_(daemon) {}

Thread::Ptr Thread::create(Function fn, std::string name) {
  static std::atomic<int> counter{0};
  if (name.empty()) name = format("Thread-%d", ++counter);
  return std::make_shared<Thread>(Private{}, std::move(fn), std::move(name), get()->daemon());
}

void Thread::require_unstarted() const {
  if (start_called_.load()) throw RuntimeError("thread already started");
}

bool Thread::daemon() const {
  std::lock_guard lock(mutex_);
  return daemon_;
}

void Thread::set_daemon(bool daemon) {
  std::lock_guard lock(mutex_);
  require_unstarted();
  daemon_ = daemon;
}

context::State::Ptr Thread::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Thread::set_state(context::State::Ptr state) {
  std::lock_guard lock(mutex_);
  require_unstarted();
  state_ = std::move(state);
}

IgnoreErrors Thread::ignore_errors() const {
  std::lock_guard lock(mutex_);
  return ignore_errors_;
}

void Thread::set_ignore_errors(IgnoreErrors mode) {
  std::lock_guard lock(mutex_);
  require_unstarted();
  ignore_errors_ = mode;
}

Thread::Ptr Thread::start() {
  Ptr self = shared_from_this();
  bool daemon;
  {
    std::lock_guard lock(mutex_);
    require_unstarted();
    start_called_.store(true);
    if (!state_) state_ = context::State::get()->clone();
    daemon = daemon_;
  }
  detail::ensure_exit_sequence();
  reap_ended();
  launch(self, daemon);
  started_.wait();
  return self;
}

Thread::Ptr Thread::start_daemon() {
  set_daemon(true);
  return start();
}

void Thread::launch(const Ptr& self, bool daemon) {
  // The table lock is held while the thread is created so that its handle is in the table before
  // the body (which also takes the lock) can end.
  std::lock_guard lock(table().mutex);
  try {
    std::thread handle([self = Ptr(self)]() mutable {
      self->body();
      self.reset();
    });
    if (daemon) {
      handle.detach();
    } else {
      std::thread::id id = handle.get_id();
      table().handles.emplace(id, std::move(handle));
    }
  } catch (const std::system_error& e) {
    stopped_.set();  // it will never run: joining it must not wait
    throw RuntimeError(format("can't start new thread: %s", e.what()));
  }
}

void Thread::body() {
  set_current_thread_name(name_);
  id_.store(std::this_thread::get_id());
  tls_current.thread = shared_from_this();
  tls_current.stand_in = false;
  {
    std::lock_guard lock(table().mutex);
    table().active[id()] = weak_from_this();
  }
  // Runs also when glibc's forced unwinding ends the thread.
  struct Finish {
    Thread* thread;
    ~Finish() {
      thread->finish();
      tls_current.thread.reset();
    }
  } finish{this};
  started_.set();
  run_function();
}

void Thread::run_function() {
  // Errors are reported inside the thread's state, so that the context's log and hooks apply.
  try {
    context::StateScope scope(state_);
    try {
      fn_();
    }
    VESK_PASS_FORCED_UNWIND
    catch (...) {
      report_error(std::current_exception());
    }
    fn_ = nullptr;
  }
  VESK_PASS_FORCED_UNWIND
  catch (...) {
    report_error(std::current_exception());
  }
}

void Thread::report_error(const std::exception_ptr& error) noexcept {
  try {
    switch (ignore_errors_) {
      case IgnoreErrors::kNo:
        excepthook::handle_uncaught(error);
        return;
      case IgnoreErrors::kLog:
        thread_log().error_exc(error, "Thread raised an exception");
        return;
      case IgnoreErrors::kDebug:
        thread_log().debug("Thread raised an exception %s", describe_error(error).text);
        return;
    }
  } catch (...) {
    // The log itself failed: the error must not get lost.
    excepthook::handle_uncaught(std::current_exception());
  }
}

void Thread::finish() noexcept {
  {
    std::lock_guard lock(table().mutex);
    auto it = table().active.find(id());
    if (it != table().active.end() && it->second.lock().get() == this) table().active.erase(it);
    if (table().handles.count(id())) table().ended.insert(id());
  }
  stopped_.set();
}

bool Thread::join(Seconds timeout) {
  if (!start_called_.load()) throw RuntimeError("cannot join thread before it is started");
  if (is_current()) throw RuntimeError("cannot join current thread");
  if (!stopped_.wait(timeout)) return false;
  const std::thread::id mine = id();
  join_handles([mine](std::thread::id id) { return id == mine; });
  return true;
}

Thread::Ptr Thread::get() {
  if (tls_current.thread) return tls_current.thread;
  const bool main = is_main_thread();
  // A thread not started here: the main thread is not a daemon, foreign threads are.
  Ptr stand_in = std::make_shared<Thread>(Private{}, nullptr, current_thread_name(), !main);
  stand_in->is_main_ = main;
  stand_in->start_called_.store(true);
  stand_in->id_.store(std::this_thread::get_id());
  stand_in->started_.set();
  {
    std::lock_guard lock(table().mutex);
    table().active[stand_in->id()] = stand_in;
  }
  tls_current.thread = stand_in;
  tls_current.stand_in = true;
  return stand_in;
}

Thread::Ptr Thread::find(std::thread::id id) {
  std::lock_guard lock(table().mutex);
  auto it = table().active.find(id);
  return it == table().active.end() ? nullptr : it->second.lock();
}

bool detail::join_non_daemon_threads() {
  bool waited = false;
  while (join_handles([](std::thread::id) { return true; }) > 0) waited = true;
  return waited;
}

}  // namespace vesk::threads
