// Context states: per-thread chains of key/value maps through which components find "the
// current" credentials, services and settings without receiving them in every call.
//
// Each thread has a current state. A state's value map is shared with its clones; once frozen, a
// state accepts no new keys. A lookup walks down the chain to the root (which answers the key's
// default) and caches the answer in every state on the way, frozen or not, so a default made at
// the root is made once per chain.
//
// Thread-safety: current states are per thread. Value maps are guarded by a lock, so clones on
// several threads may read and cache at the same time. Entering a state is per thread: a state
// can be entered by one thread at a time (give each thread a clone).
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/context/value.h"

namespace vesk::context {

// Identity of a key: the key object and an optional tag (for keys made of an object and a text).
struct KeyId {
  const void* object = nullptr;
  std::string tag;
  bool operator==(const KeyId&) const = default;
};

struct KeyIdHash {
  size_t operator()(const KeyId& id) const {
    return std::hash<const void*>()(id.object) ^ (std::hash<std::string>()(id.tag) << 1);
  }
};

// Something that can be looked up in a state.
class KeyBase {
 public:
  virtual ~KeyBase() = default;
  virtual KeyId id() const { return {this, {}}; }
  // Text that names the key in errors.
  virtual std::string repr() const = 0;
  // The answer of the root: the key's default, or an error when it has none.
  virtual ValuePtr make_default() const = 0;
};

// A key made of an object and a tag text; it has no default.
class TaggedKey : public KeyBase {
 public:
  TaggedKey(const void* object, std::string tag, std::string name)
      : object_(object), tag_(std::move(tag)), name_(std::move(name)) {}
  KeyId id() const override { return {object_, tag_}; }
  std::string repr() const override;
  ValuePtr make_default() const override;

 private:
  const void* object_;
  std::string tag_;
  std::string name_;
};

class State : public std::enable_shared_from_this<State> {
 public:
  using Ptr = std::shared_ptr<State>;

  // The process-wide root below every chain.
  static const Ptr& root();
  // The calling thread's current state; a thread without one gets a new state on the root (its
  // implicit state), which then is its current state.
  static Ptr get();

  // A new state on this one; with overrides, it starts with them and is frozen.
  Ptr child();
  Ptr child(const std::vector<std::pair<const KeyBase*, ValuePtr>>& overrides);
  // Freezes this state and returns a new frozen state on the same parent sharing this state's
  // value map (the same map, not a copy).
  Ptr clone();
  // Makes this the calling thread's current state; returns the state that was current.
  Ptr swap();

  // Entering remembers the current state and makes this one current; leaving restores it.
  // Entering an entered state (or an implicit one) and leaving a state that isn't entered or
  // isn't current raise ScopeError.
  void enter();
  void exit();

  // Refuses with InputConflict when frozen ("This state is frozen") or when the key holds a
  // different value already (carrying key, old and new value). An equal value is accepted.
  void set(const KeyBase& key, ValuePtr value);
  // The key's value along the chain (cached here and on the way), or the root's default.
  ValuePtr lookup(const KeyBase& key);
  // Whether this state's own map holds the key (no lookup, no caching).
  bool holds(const KeyBase& key) const;

  void freeze() { frozen_.store(true); }
  bool frozen() const { return frozen_.load(); }
  bool is_root() const { return is_root_; }
  const Ptr& parent() const { return parent_; }

  // A callable that, on each call, enters a fresh clone of this state, runs `fn` and leaves.
  template <typename Fn>
  auto wrap_cb(Fn fn);

 private:
  struct ValueMap {
    mutable std::shared_mutex mutex;
    std::unordered_map<KeyId, ValuePtr, KeyIdHash> values;
  };
  struct RootTag {};
  // Lets make_shared reach the constructors while keeping them out of other hands.
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  State(Passkey, Ptr parent, std::shared_ptr<ValueMap> values, bool frozen);
  State(Passkey, RootTag);

 private:

  static Ptr make(Ptr parent, std::shared_ptr<ValueMap> values, bool frozen);
  friend class NoState;

  const Ptr parent_;
  const std::shared_ptr<ValueMap> values_;
  const bool is_root_ = false;
  std::atomic<bool> frozen_{false};

  std::mutex scope_mutex_;
  bool entered_ = false;
  bool implicit_ = false;  // a thread's implicit state: can't be entered
  Ptr outer_;              // while entered: the state that was current before
};

// Enters a state for a scope and leaves it at the end, also when the scope ends with an error.
// Scopes nest by construction; should code inside have swapped the current state, leaving can't
// restore it, and the destructor leaves the thread's state as that code set it.
class StateScope {
 public:
  explicit StateScope(State::Ptr state);
  ~StateScope();
  StateScope(const StateScope&) = delete;
  StateScope& operator=(const StateScope&) = delete;
  const State::Ptr& state() const { return state_; }

 private:
  State::Ptr state_;
};

// A scope during which the calling thread has no current state; the previous one is current
// again afterwards. Service instances are constructed inside it so they can't read context.
class NoState {
 public:
  NoState();
  ~NoState();
  NoState(const NoState&) = delete;
  NoState& operator=(const NoState&) = delete;

 private:
  State::Ptr saved_;
};

template <typename Fn>
auto State::wrap_cb(Fn fn) {
  return [self = shared_from_this(), fn = std::move(fn)](auto&&... args) {
    StateScope scope(self->clone());
    return fn(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace vesk::context
