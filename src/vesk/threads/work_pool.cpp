/*
 * Runs queued jobs on a fixed set of threads and counts the slots and turns handed to callers, all
 * under one mutex. enqueue() adds a job at the back of the queue and work() takes it from the
 * front, each waking the other side through its own condition variable. Once stopping_ is set,
 * enqueue() runs jobs on the calling thread while the workers empty the queue and end.
 */
#include "vesk/threads/work_pool.h"

#include <algorithm>
#include <cstdlib>

#include "platform/process.h"

namespace vesk::threads {

// With 3 threads and capacity 0 the queue holds 12 waiting jobs; 0 threads gives one worker and
// room for 4.
WorkPool::WorkPool(size_t threads, size_t capacity)
    : threads_(std::max<size_t>(threads, 1)),
      capacity_(capacity > 0 ? capacity : 4 * std::max<size_t>(threads, 1)) {
  workers_.reserve(threads_);
  for (size_t i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
  shutdown();
}

WorkPool& WorkPool::shared() {
  static WorkPool& pool = []() -> WorkPool& {
    WorkPool& made = *std::make_unique<WorkPool>(platform::cpu_count()).release();
    std::atexit([] { shared().shutdown(); });
    return made;
  }();
  return pool;
}

void WorkPool::enqueue(Job job) {
  std::unique_lock lock(mutex_);
  if (!stopping_ && jobs_.size() >= capacity_ && !on_worker()) {
    space_cv_.wait(lock, [this] { return stopping_ || jobs_.size() < capacity_; });
  }
  if (stopping_ || jobs_.size() >= capacity_) {
    // The job runs unlocked because it may itself submit to this pool, which locks mutex_ again.
    lock.unlock();
    job();  // the packaged task keeps the job's exception for its future
    return;
  }
  jobs_.push_back(std::move(job));
  jobs_cv_.notify_one();
}

void WorkPool::work() {
  for (;;) {
    // Declared inside the loop so that a finished job's captures are freed before the worker waits
    // again.
    Job job;
    {
      std::unique_lock lock(mutex_);
      jobs_cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and nothing left to run
      job = std::move(jobs_.front());
      jobs_.pop_front();
      space_cv_.notify_one();
    }
    job();
  }
}

WorkPool::Slot& WorkPool::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // Takes over the slot held so far, whose count is given back when `dropped` is destroyed on
    // return.
    Slot dropped(std::move(*this));
    pool_ = std::exchange(other.pool_, nullptr);
  }
  return *this;
}

WorkPool::Slot::~Slot() {
  if (!pool_) return;
  std::lock_guard lock(pool_->mutex_);
  --pool_->slots_held_;
}

std::optional<WorkPool::Slot> WorkPool::try_slot() {
  std::lock_guard lock(mutex_);
  if (slots_held_ >= 2 * threads_) return std::nullopt;
  ++slots_held_;
  return Slot(this);
}

size_t WorkPool::slots_held() const {
  std::lock_guard lock(mutex_);
  return slots_held_;
}

WorkPool::Turn::~Turn() {
  if (!pool_) return;
  {
    std::lock_guard lock(pool_->mutex_);
    --pool_->turns_held_;
  }
  pool_->turn_cv_.notify_one();
}

WorkPool::Turn WorkPool::take_turn() {
  std::unique_lock lock(mutex_);
  turn_cv_.wait(lock, [this] { return turns_held_ < threads_ + 1; });
  ++turns_held_;
  return Turn(this);
}

size_t WorkPool::turns_held() const {
  std::lock_guard lock(mutex_);
  return turns_held_;
}

// The caller must hold mutex_, since shutdown() swaps workers_ out. After that swap the answer is
// false even on a worker, which enqueue() tolerates because it tests stopping_ first.
bool WorkPool::on_worker() const {
  const auto self = std::this_thread::get_id();
  return std::any_of(workers_.begin(), workers_.end(),
                     [self](const std::thread& t) { return t.get_id() == self; });
}

void WorkPool::shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
    // A worker that shuts the pool down can't join itself; it only stops the others.
    if (on_worker()) return;
    workers.swap(workers_);
  }
  jobs_cv_.notify_all();
  space_cv_.notify_all();
  // Joined without the lock, which the workers need to fetch the remaining jobs.
  for (std::thread& worker : workers) worker.join();
}

}  // namespace vesk::threads
