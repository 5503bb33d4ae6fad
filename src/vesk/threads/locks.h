// Locks and events shared between threads.
//
// Every lock here is Lockable (lock, unlock, try_lock) and TimedLockable (try_lock_for), so the
// standard guards are the scoped form: std::lock_guard, std::unique_lock, std::scoped_lock.
// Timeouts follow one rule: nullopt waits without limit, zero or less does not wait, a positive
// number waits up to that many seconds (measured with Env::monotonic()).
//
// All classes are safe for concurrent use; none can be copied or moved.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace vesk::threads {

using Seconds = std::optional<double>;

// A plain lock, not re-entrant: a thread that acquires it twice without timeout deadlocks. Unlike
// std::mutex it may be released by another thread than the one that acquired it.
class SimpleLock {
 public:
  SimpleLock() = default;
  SimpleLock(const SimpleLock&) = delete;
  SimpleLock& operator=(const SimpleLock&) = delete;

  // True when acquired within the timeout.
  bool acquire(Seconds timeout = std::nullopt);
  // Releasing a free lock raises RuntimeError "release unlocked lock".
  void release();
  bool locked() const;

  void lock() { acquire(); }
  void unlock() { release(); }
  bool try_lock() { return acquire(0.0); }
  template <typename Rep, typename Period>
  bool try_lock_for(std::chrono::duration<Rep, Period> d) {
    return acquire(std::chrono::duration<double>(d).count());
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool locked_ = false;
};

// A re-entrant lock: its owner may acquire it again, and it is free once every acquisition was
// released. Releasing by a thread that doesn't own it raises RuntimeError
// "cannot release un-acquired lock".
class RLock {
 public:
  RLock() = default;
  RLock(const RLock&) = delete;
  RLock& operator=(const RLock&) = delete;

  bool acquire(Seconds timeout = std::nullopt);
  void release();
  // The owner's acquisition count; 0 when free.
  std::size_t depth() const;
  bool is_owned() const;  // by the calling thread

  void lock() { acquire(); }
  void unlock() { release(); }
  bool try_lock() { return acquire(0.0); }
  template <typename Rep, typename Period>
  bool try_lock_for(std::chrono::duration<Rep, Period> d) {
    return acquire(std::chrono::duration<double>(d).count());
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::thread::id owner_;  // default id: free
  std::size_t depth_ = 0;
};

// The timeout-capable re-entrant lock is the same type.
using TimeoutLock = RLock;

// A boolean that threads can wait for. Waiting on a set flag returns at once; setting wakes all
// waiters. Its truth value is the boolean.
class Flag {
 public:
  Flag() = default;
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

  void set();
  void clear();
  bool is_set() const;
  explicit operator bool() const { return is_set(); }
  // True when the flag is set, at once or within the timeout.
  bool wait(Seconds timeout = std::nullopt) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool value_ = false;
};

// Wakes waiting threads on request, optionally together with a SimpleLock that waiters hold (it
// is released while they wait and re-acquired before wait() returns, like a condition variable).
//
// notify(n) wakes up to n of the threads waiting at that moment, oldest first; n nullopt wakes
// all of them. A notification that finds no waiter is discarded: it doesn't wake later waiters.
// Waiters should re-check their condition after waking.
class LockedEvent {
 public:
  explicit LockedEvent(SimpleLock* lock = nullptr) : lock_(lock) {}
  LockedEvent(const LockedEvent&) = delete;
  LockedEvent& operator=(const LockedEvent&) = delete;

  // With a lock, the caller must hold it. True when notified, false on timeout.
  bool wait(Seconds timeout = std::nullopt);
  void notify(std::optional<std::size_t> n = 1);
  // The number of threads waiting now.
  std::size_t waiting() const;

 private:
  SimpleLock* const lock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::set<std::uint64_t> waiting_;   // tickets of waiters not yet notified, oldest first
  std::set<std::uint64_t> notified_;  // tickets notified but not yet woken
};

}  // namespace vesk::threads
