#include "filedb/db_thread.h"

#include <mutex>
#include <optional>

#include "platform/env.h"
#include "vesk/context/state.h"
#include "vesk/errors.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/threads/queue.h"
#include "vesk/threads/thread.h"

namespace filedb {

using vesk::threads::DeferredTask;

class DbThread::Core {
 public:
  Core(double interval, Hooks hooks) : interval_(interval), hooks_(std::move(hooks)) {}

  void start(const std::shared_ptr<Core>& self, std::string name) {
    thread_ = vesk::threads::Thread::create([self] { self->loop(); }, std::move(name));
    thread_->set_state(vesk::context::State::root()->child());
    thread_->start_daemon();
  }

  void submit(std::shared_ptr<DeferredTask> task) {
    std::lock_guard lock(mutex_);
    if (closed_) throw vesk::RuntimeError("The file database is shutting down");
    queue_.put(std::move(task));
  }

  bool drain(std::optional<double> timeout) {
    if (is_current()) return true;
    return queue_.wait_tasks(timeout ? vesk::threads::Timeout(*timeout)
                                     : vesk::threads::Timeout::never());
  }

  bool is_current() const { return thread_ && thread_->is_current(); }

  void stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      queue_.put(nullptr);  // ends the loop after what was queued before
    }
    if (!is_current()) {
      try {
        thread_->join();
      } catch (...) {
        vesk::excepthook::handle_uncaught(std::current_exception());
      }
    }
    hooks_ = {};  // the loop has ended, or runs this very request and never calls them again
  }

 private:
  void loop();
  void run_hook(const std::function<void()>& hook) noexcept;

  const double interval_;
  Hooks hooks_;  // touched by the loop, and by stop() once the loop can't call them any more
  vesk::threads::Queue<std::shared_ptr<DeferredTask>> queue_;  // null asks the loop to end
  std::mutex mutex_;                                           // guards closed_ and the end request
  bool closed_ = false;
  vesk::threads::Thread::Ptr thread_;  // set before the thread runs, never changed after
};

void DbThread::Core::run_hook(const std::function<void()>& hook) noexcept {
  try {
    hook();
  } catch (...) {
    vesk::excepthook::handle_uncaught(std::current_exception());
  }
}

void DbThread::Core::loop() {
  auto monotonic = [] { return platform::Env::get().monotonic(); };
  double last_flush = monotonic();
  for (;;) {
    std::optional<std::shared_ptr<DeferredTask>> task =
        queue_.try_get(vesk::threads::Timeout(interval_));
    if (hooks_.due && monotonic() - last_flush > interval_) {
      bool due = false;
      run_hook([&] { due = hooks_.due(); });
      if (due) {
        run_hook(hooks_.flush);
        last_flush = monotonic();
      }
    }
    if (!task) continue;
    // Counted done also when the request fails, so drain() doesn't wait for it forever.
    struct Done {
      vesk::threads::Queue<std::shared_ptr<DeferredTask>>& queue;
      ~Done() { queue.task_done(); }
    } done{queue_};
    if (!*task) return;
    (*task)->execute();
  }
}

DbThread::DbThread(std::string name, double interval, Hooks hooks) {
  if (!(interval > 0)) throw vesk::ValueError("The flush interval must be a positive number");
  core_ = std::make_shared<Core>(interval, std::move(hooks));
  core_->start(core_, std::move(name));
}

DbThread::~DbThread() {
  stop();
}

void DbThread::submit(std::shared_ptr<DeferredTask> task) {
  core_->submit(std::move(task));
}
bool DbThread::drain(std::optional<double> timeout) {
  return core_->drain(timeout);
}
bool DbThread::is_current() const {
  return core_->is_current();
}
void DbThread::stop() noexcept {
  core_->stop();
}

}  // namespace filedb
