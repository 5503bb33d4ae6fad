/*
 * Each primitive keeps plain state that changes only under its internal mutex, and wakes sleepers
 * through a condition variable. Blocking goes through detail::wait_until, which re-evaluates the
 * state, so a stray wake-up grants nothing. LockedEvent adds tickets, which notify() moves from
 * waiting_ to notified_ to choose who may return.
 */
#include "vesk/threads/locks.h"

#include "vesk/errors.h"
#include "vesk/threads/detail/wait.h"

namespace vesk::threads {

bool SimpleLock::acquire(Seconds timeout) {
  std::unique_lock lock(mutex_);
  if (!detail::wait_until(cv_, lock, timeout, [this] { return !locked_; })) return false;
  locked_ = true;
  return true;
}

void SimpleLock::release() {
  {
    std::lock_guard lock(mutex_);
    if (!locked_) throw RuntimeError("release unlocked lock");
    locked_ = false;
  }
  cv_.notify_one();
}

bool SimpleLock::locked() const {
  std::lock_guard lock(mutex_);
  return locked_;
}

bool RLock::acquire(Seconds timeout) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  // The owner never waits, whatever the timeout.
  if (owner_ == me) {
    ++depth_;
    return true;
  }
  auto is_free = [this] { return owner_ == std::thread::id(); };
  if (!detail::wait_until(cv_, lock, timeout, is_free)) return false;
  owner_ = me;
  depth_ = 1;
  return true;
}

void RLock::release() {
  {
    std::lock_guard lock(mutex_);
    if (owner_ != std::this_thread::get_id()) throw RuntimeError("cannot release un-acquired lock");
    // At depth 2 this leaves 1 and the lock stays owned; only reaching 0 frees it and wakes a
    // waiter.
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
  }
  cv_.notify_one();
}

std::size_t RLock::depth() const {
  std::lock_guard lock(mutex_);
  return depth_;
}

bool RLock::is_owned() const {
  std::lock_guard lock(mutex_);
  return owner_ == std::this_thread::get_id();
}

void Flag::set() {
  {
    std::lock_guard lock(mutex_);
    value_ = true;
  }
  cv_.notify_all();
}

void Flag::clear() {
  std::lock_guard lock(mutex_);
  value_ = false;
}

bool Flag::is_set() const {
  std::lock_guard lock(mutex_);
  return value_;
}

bool Flag::wait(Seconds timeout) const {
  std::unique_lock lock(mutex_);
  return detail::wait_until(cv_, lock, timeout, [this] { return value_; });
}

bool LockedEvent::wait(Seconds timeout) {
  std::unique_lock lock(mutex_);
  // Registered before the outer lock is released, so a notify() made under the outer lock right
  // after cannot miss this waiter.
  const std::uint64_t ticket = next_ticket_++;
  waiting_.insert(ticket);
  if (lock_) lock_->release();
  const bool notified =
      detail::wait_until(cv_, lock, timeout, [&] { return notified_.count(ticket) != 0; });
  if (notified) {
    notified_.erase(ticket);
  } else {
    // A ticket left behind would use up a later notify(1) meant for a live waiter.
    waiting_.erase(ticket);
  }
  // Must precede acquire(): a notifier holding the outer lock needs mutex_ and would otherwise
  // deadlock with this thread.
  lock.unlock();
  if (lock_) lock_->acquire();
  return notified;
}

void LockedEvent::notify(std::optional<std::size_t> n) {
  {
    std::lock_guard lock(mutex_);
    std::size_t count = n ? *n : waiting_.size();
    // With tickets 4, 5 and 7 waiting, notify(2) picks 4 and 5; a larger n stops at the empty set.
    while (count-- > 0 && !waiting_.empty()) {
      notified_.insert(*waiting_.begin());
      waiting_.erase(waiting_.begin());
    }
  }
  // All waiters share cv_, so notify_one() could wake one whose ticket wasn't picked.
  cv_.notify_all();
}

std::size_t LockedEvent::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace vesk::threads
