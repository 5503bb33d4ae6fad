// Change-tracking counters: values that a worker thread writes and a display polls, learning both
// the value and whether (and by how much) it changed since the last look.
//
//   DirtyInt items;              // worker: items.inc();
//   auto [now, before] = items.read_change();   // display, every 200 ms
//
// Every counter of the process shares one re-entrant lock (dirty_lock()). Writes (set, inc) and
// reads of a changed counter take it; a read of an unchanged counter does not, so a display
// polling idle counters never waits for the worker. A read is what makes a counter clean again:
// afterwards prev_val equals the value read.
//
// A callback, when set, runs each time a counter goes from clean to dirty, on the writing thread
// and with the lock held (it may touch other counters, the lock being re-entrant, but must not
// wait for a thread that needs a counter). DirtySum uses this to learn which members changed, so
// that reading a sum re-adds only those members.
//
// Counters can be neither copied nor moved (callbacks refer to them). All operations are safe for
// concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>

#include "vesk/threads/locks.h"

namespace vesk::dirty {

// The lock shared by every counter of the process.
threads::RLock& dirty_lock();

// A value with its value at the last read. T must be a type that std::atomic handles without a
// lock (numbers), so that an unchanged value can be read without the counters' lock.
template <typename T>
class DirtyValue {
  static_assert(std::is_trivially_copyable_v<T> && std::atomic<T>::is_always_lock_free,
                "dirty values are read without the lock: they must be atomic");

 public:
  using Callback = std::function<void(DirtyValue&)>;

  explicit DirtyValue(T initial = T{}) : val_(initial), prev_val_(initial) {}
  virtual ~DirtyValue() = default;
  DirtyValue(const DirtyValue&) = delete;
  DirtyValue& operator=(const DirtyValue&) = delete;

  void set(T value) {
    std::lock_guard lock(dirty_lock());
    val_ = value;
    mark_dirty();
  }

  // (value, value at the previous read); marks the counter clean. An unchanged counter answers
  // (prev_val, prev_val) without taking the lock.
  virtual std::pair<T, T> read_change() {
    if (auto unchanged = read_if_clean()) return *unchanged;
    std::lock_guard lock(dirty_lock());
    return take_change();
  }
  T read() { return read_change().first; }

  // The current value, without marking the counter clean: for writers that build on the value
  // (a retried download resets `done` to what it was). Readers that track changes use read().
  T val() const {
    std::lock_guard lock(dirty_lock());
    return val_;
  }
  T prev_val() const { return prev_val_.load(std::memory_order_acquire); }
  bool dirty() const { return dirty_.load(std::memory_order_acquire); }

  // Replaces the callback; an empty function means none.
  void set_callback(Callback callback) {
    std::lock_guard lock(dirty_lock());
    callback_ = std::move(callback);
  }

 protected:
  // (prev_val, prev_val) when the counter is clean, without the lock; nullopt when it changed.
  std::optional<std::pair<T, T>> read_if_clean() const {
    if (dirty_.load(std::memory_order_acquire)) return std::nullopt;
    T prev = prev_val_.load(std::memory_order_relaxed);
    return std::pair<T, T>{prev, prev};
  }
  // Both with the lock held.
  void mark_dirty() {
    const bool was_dirty = dirty_.exchange(true, std::memory_order_acq_rel);
    if (!was_dirty && callback_) callback_(*this);
  }
  std::pair<T, T> take_change() {
    T prev = prev_val_.load(std::memory_order_relaxed);
    // prev_val is published before the clean mark, so an unlocked reader that sees the counter
    // clean also sees the value that made it clean.
    prev_val_.store(val_, std::memory_order_relaxed);
    dirty_.store(false, std::memory_order_release);
    return {val_, prev};
  }

  T val_;  // guarded by dirty_lock()

 private:
  std::atomic<T> prev_val_;
  std::atomic<bool> dirty_{false};
  Callback callback_;  // guarded by dirty_lock()
};

class DirtyInt : public DirtyValue<std::int64_t> {
 public:
  explicit DirtyInt(std::int64_t initial = 0) : DirtyValue(initial) {}

  void inc(std::int64_t n = 1) {
    std::lock_guard lock(dirty_lock());
    val_ += n;
    mark_dirty();
  }
  // The change since the previous read (negative when the value went down); marks it clean.
  std::int64_t read_diff() {
    auto [now, before] = read_change();
    return now - before;
  }
};

// The sum of member counters, kept up to date by re-adding only the members that changed since
// the sum was last read. Members are shared: the sum holds a changed member until the next read,
// so a member dropped by its owner in between still counts. A member must not be read by anyone
// else (its change would be lost to the sum): owners that need its value use val().
class DirtySum : public DirtyInt {
 public:
  DirtySum();
  ~DirtySum() override;

  // Adds `member` (a new counter when null) and returns it. Its value at its last read joins the
  // sum now; its changes since then, and all later ones, join at the sum's reads. The member's
  // callback is replaced by the sum's.
  std::shared_ptr<DirtyInt> add_item(std::shared_ptr<DirtyInt> member = nullptr);

  std::pair<std::int64_t, std::int64_t> read_change() override;

 private:
  // What the members' callbacks reach; the sum's destructor cuts the link, so a member that
  // outlives its sum changes nothing.
  struct Link {
    DirtySum* sum;
  };
  void member_changed(const std::shared_ptr<DirtyInt>& member);

  std::shared_ptr<Link> link_;
  std::set<std::shared_ptr<DirtyInt>> dirty_items_;  // guarded by dirty_lock()
};

}  // namespace vesk::dirty
