// A thread-safe first-in first-out queue with an optional size limit and task counting.
//
// Timeouts of put/get are Timeout values: Timeout::never() (the default) waits without limit;
// Timeout::none() or 0 doesn't wait at all (the answer reflects the queue at that moment); a
// positive number of seconds waits up to that long; a negative number is refused with
// ValueError "'timeout' must be a positive number".
//
// Every item put counts as a task until task_done() is called for it; wait_tasks() waits until
// no task is left. All operations are safe for concurrent use.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "vesk/errors.h"
#include "vesk/threads/detail/wait.h"

namespace vesk::threads {

// A get() that found nothing in time and had no default.
VESK_DECLARE_ERROR(Empty, Error);

class Timeout {
 public:
  // Waits without limit.
  Timeout() = default;
  static Timeout never() { return Timeout(); }
  // Doesn't wait.
  static Timeout none() { return Timeout(0.0); }
  Timeout(std::nullopt_t) : Timeout(0.0) {}
  // Seconds; 0 doesn't wait; negative raises ValueError.
  Timeout(double seconds);

  bool is_never() const { return !seconds_; }
  // In the form of Seconds for the waiting helpers: nullopt waits without limit.
  std::optional<double> seconds() const { return seconds_; }

 private:
  std::optional<double> seconds_;
};

template <typename T>
class Queue {
 public:
  // maxsize 0: unbounded.
  explicit Queue(std::size_t maxsize = 0) : maxsize_(maxsize) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Appends `item`; false when no space came within the timeout.
  bool put(T item, Timeout timeout = {}) {
    std::unique_lock lock(mutex_);
    return put_locked(lock, std::move(item), timeout);
  }

  // Appends the items in order; the number put, or nullopt as soon as one item found no space in
  // time (the items before it stay queued). The timeout applies to each item.
  template <typename Range>
  std::optional<std::size_t> put_many(Range&& items, Timeout timeout = {}) {
    std::unique_lock lock(mutex_);
    std::size_t count = 0;
    for (auto&& item : items) {
      if (!put_locked(lock, T(std::forward<decltype(item)>(item)), timeout)) return std::nullopt;
      ++count;
    }
    return count;
  }

  // The oldest item; raises Empty when none arrives in time.
  T get(Timeout timeout = {}) {
    std::optional<T> item = try_get(timeout);
    if (!item) throw Empty("queue is empty");
    return std::move(*item);
  }
  // The oldest item, or `default_value` when none arrives in time.
  T get(Timeout timeout, T default_value) {
    std::optional<T> item = try_get(timeout);
    return item ? std::move(*item) : std::move(default_value);
  }
  // The oldest item, or nullopt when none arrives in time.
  std::optional<T> try_get(Timeout timeout = {}) {
    std::unique_lock lock(mutex_);
    if (!detail::wait_until(items_cv_, lock, timeout.seconds(),
                            [this] { return !items_.empty(); })) {
      return std::nullopt;
    }
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    space_cv_.notify_one();
    return item;
  }

  // Marks one item as processed; raises ValueError "task_done() called too many times" when every
  // item put is marked already.
  void task_done() {
    std::lock_guard lock(mutex_);
    if (tasks_ == 0) throw ValueError("task_done() called too many times");
    if (--tasks_ == 0) tasks_cv_.notify_all();
  }
  // Waits until every item put has been marked done; false when that didn't happen in time.
  bool wait_tasks(Timeout timeout = {}) {
    std::unique_lock lock(mutex_);
    return detail::wait_until(tasks_cv_, lock, timeout.seconds(), [this] { return tasks_ == 0; });
  }
  bool join(Timeout timeout = {}) { return wait_tasks(timeout); }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  bool empty() const { return size() == 0; }
  bool is_full() const {
    std::lock_guard lock(mutex_);
    return full_locked();
  }
  std::size_t maxsize() const { return maxsize_; }
  // Items put and not yet marked done.
  std::size_t unfinished_tasks() const {
    std::lock_guard lock(mutex_);
    return tasks_;
  }

 private:
  bool full_locked() const { return maxsize_ > 0 && items_.size() >= maxsize_; }

  bool put_locked(std::unique_lock<std::mutex>& lock, T item, Timeout timeout) {
    if (!detail::wait_until(space_cv_, lock, timeout.seconds(),
                            [this] { return !full_locked(); })) {
      return false;
    }
    items_.push_back(std::move(item));
    ++tasks_;
    items_cv_.notify_one();
    return true;
  }

  const std::size_t maxsize_;
  mutable std::mutex mutex_;          // guards items_ and tasks_; the three conditions wait on it
  std::condition_variable items_cv_;  // an item became available
  std::condition_variable space_cv_;  // space became available
  std::condition_variable tasks_cv_;  // every task is done
  std::deque<T> items_;
  std::size_t tasks_ = 0;
};

}  // namespace vesk::threads
