#include "vesk/threads/rpc_thread.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "vesk/context/state.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/threads/detail/wait.h"
#include "vesk/threads/exit.h"
#include "vesk/threads/queue.h"

namespace vesk::threads {

namespace detail {

// The shared part of an RpcThread: its queue and thread. The request loop holds it too, so it
// lives until the loop has ended.
class RpcCore : public std::enable_shared_from_this<RpcCore> {
 public:
  explicit RpcCore(std::string name) : name_(std::move(name)) {}

  void submit(std::shared_ptr<DeferredTask> task);
  bool drain();
  void shutdown();
  Thread::Ptr thread() const;
  const std::string& name() const { return name_; }

 private:
  bool on_request_thread_locked() const { return thread_ && thread_->is_current(); }
  void start_thread_locked();
  void loop();

  const std::string name_;
  Queue<std::shared_ptr<DeferredTask>> queue_;  // a null task asks the loop to end
  mutable std::mutex mutex_;                    // guards the members below
  Thread::Ptr thread_;
  bool closed_ = false;
  bool stop_queued_ = false;
};

void RpcCore::start_thread_locked() {
  std::shared_ptr<RpcCore> self = shared_from_this();
  Thread::Ptr thread = Thread::create([self] { self->loop(); }, name_);
  thread->set_state(context::State::root()->child());
  thread_ = thread;
  // The loop doesn't take mutex_ before it runs, so waiting for the start under it is safe.
  thread->start_daemon();
}

void RpcCore::submit(std::shared_ptr<DeferredTask> task) {
  std::unique_lock lock(mutex_);
  if (on_request_thread_locked()) {
    lock.unlock();
    task->execute();
    return;
  }
  if (closed_) throw RuntimeError(format("RpcThread %s is shutting down", name_));
  if (!thread_) start_thread_locked();
  // Unbounded queue: never waits. Putting under mutex_ orders it before a shutdown's stop request.
  queue_.put(std::move(task));
}

void RpcCore::loop() {
  try {
    for (;;) {
      std::shared_ptr<DeferredTask> task = queue_.get();
      // Counted done also when execute() fails, so drain() doesn't wait for it forever.
      struct Done {
        Queue<std::shared_ptr<DeferredTask>>& queue;
        ~Done() { queue.task_done(); }
      } done{queue_};
      if (!task) return;
      task->execute();
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (on_request_thread_locked()) thread_.reset();
    throw;
  }
}

bool RpcCore::drain() {
  {
    std::lock_guard lock(mutex_);
    if (on_request_thread_locked() || queue_.unfinished_tasks() == 0) return false;
    // Calls left behind by a failed loop need a thread to run them.
    if (!thread_) start_thread_locked();
  }
  queue_.wait_tasks();
  return true;
}

void RpcCore::shutdown() {
  for (;;) {
    Thread::Ptr thread;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      if (!thread_ && queue_.empty()) return;
      if (!thread_) start_thread_locked();
      thread = thread_;
      if (!stop_queued_) {
        queue_.put(nullptr);
        stop_queued_ = true;
      }
    }
    // Destroyed by one of its own requests: the loop ends after that request.
    if (thread->is_current()) return;
    thread->join();
    std::lock_guard lock(mutex_);
    if (thread_ == thread) thread_.reset();
  }
}

Thread::Ptr RpcCore::thread() const {
  std::lock_guard lock(mutex_);
  return thread_;
}

namespace {

// Living request threads, for the exit sequence. Never destroyed (see detail::immortal).
struct RpcRegistry {
  std::mutex mutex;
  std::vector<std::weak_ptr<RpcCore>> cores;
};

RpcRegistry& registry() {
  return immortal<RpcRegistry>();
}

void unregister(const RpcCore* core) {
  std::lock_guard lock(registry().mutex);
  std::erase_if(registry().cores, [core](const std::weak_ptr<RpcCore>& weak) {
    std::shared_ptr<RpcCore> strong = weak.lock();
    return !strong || strong.get() == core;
  });
}

}  // namespace

bool finish_request_threads() {
  std::vector<std::shared_ptr<RpcCore>> cores;
  {
    std::lock_guard lock(registry().mutex);
    for (const auto& weak : registry().cores) {
      if (auto core = weak.lock()) cores.push_back(std::move(core));
    }
  }
  bool waited = false;
  for (const auto& core : cores) waited = core->drain() || waited;
  return waited;
}

}  // namespace detail

RpcThread::RpcThread(std::string name) : core_(std::make_shared<detail::RpcCore>(std::move(name))) {
  std::lock_guard lock(detail::registry().mutex);
  detail::registry().cores.push_back(core_);
}

RpcThread::~RpcThread() {
  detail::unregister(core_.get());
  core_->shutdown();
}

void RpcThread::submit(std::shared_ptr<DeferredTask> task) {
  core_->submit(std::move(task));
}
void RpcThread::drain() {
  core_->drain();
}
Thread::Ptr RpcThread::thread() const {
  return core_->thread();
}
const std::string& RpcThread::name() const {
  return core_->name();
}

}  // namespace vesk::threads
