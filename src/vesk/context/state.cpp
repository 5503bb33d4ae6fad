/*
 * Resolves keys through a chain of states ending at one root, and tracks which state is current on
 * each thread. A lookup tries a state's own map, then its parent, and stores the answer on the way
 * back; the root stores nothing and asks the key for its default. Getting, swapping, entering and
 * leaving a state work on one thread-local pointer, so an enter and its exit belong on the same
 * thread.
 */
#include "vesk/context/state.h"

#include "vesk/errors.h"
#include "vesk/immortal.h"

namespace vesk::context {

namespace {
thread_local State::Ptr tls_current;
}  // namespace

std::string TaggedKey::repr() const { return format("(%s, %r)", name_, tag_); }

ValuePtr TaggedKey::make_default() const {
  throw KeyError(format("No value for %s", repr()));
}

State::State(Passkey, Ptr parent, std::shared_ptr<ValueMap> values, bool frozen)
    : parent_(std::move(parent)), values_(std::move(values)), frozen_(frozen) {}

State::State(Passkey, RootTag) : values_(std::make_shared<ValueMap>()), is_root_(true), frozen_(true) {}

State::Ptr State::make(Ptr parent, std::shared_ptr<ValueMap> values, bool frozen) {
  return std::make_shared<State>(Passkey(), std::move(parent), std::move(values), frozen);
}

const State::Ptr& State::root() {
  // Never destroyed: threads may look values up while static destructors run.
  struct Holder {
    Ptr root = std::make_shared<State>(Passkey(), RootTag());
  };
  return immortal<Holder>().root;
}

State::Ptr State::get() {
  if (!tls_current) {
    Ptr implicit = make(root(), std::make_shared<ValueMap>(), false);
    implicit->implicit_ = true;
    tls_current = implicit;
  }
  return tls_current;
}

State::Ptr State::child() { return make(shared_from_this(), std::make_shared<ValueMap>(), false); }

State::Ptr State::child(const std::vector<std::pair<const KeyBase*, ValuePtr>>& overrides) {
  Ptr state = child();
  for (const auto& [key, value] : overrides) state->set(*key, value);
  // Freezing comes last because set() refuses a frozen state. A key listed twice must carry equal
  // values, or set() throws and no state is returned.
  state->freeze();
  return state;
}

State::Ptr State::clone() {
  // Both states write to one map, so this one is frozen too: a later set() here would otherwise
  // show up in the clone.
  freeze();
  return make(parent_, values_, true);
}

State::Ptr State::swap() {
  Ptr previous = get();
  tls_current = shared_from_this();
  return previous;
}

void State::enter() {
  // get() gives a thread without a state its implicit one first, so outer_ has something to
  // restore.
  Ptr previous = get();
  std::lock_guard lock(scope_mutex_);
  if (entered_ || implicit_ || is_root_) {
    throw ScopeError("Can't re-enter a currently entered state");
  }
  entered_ = true;
  outer_ = std::move(previous);
  tls_current = shared_from_this();
}

void State::exit() {
  std::lock_guard lock(scope_mutex_);
  if (!entered_) throw ScopeError("State already exited or hasn't been entered yet");
  // States are left in reverse order: after entering A and then B, leaving A throws until leaving
  // B has made A current again.
  if (tls_current.get() != this) throw ScopeError("Can't exit a non-current state");
  tls_current = std::move(outer_);
  outer_.reset();
  entered_ = false;
}

void State::set(const KeyBase& key, ValuePtr value) {
  if (frozen()) throw InputConflict("This state is frozen");
  std::unique_lock lock(values_->mutex);
  // try_emplace keeps an existing entry: setting 5 twice returns quietly, while 5 and then 6
  // throws and leaves 5 in place.
  auto [it, inserted] = values_->values.try_emplace(key.id(), value);
  if (inserted || it->second->equals(*value)) return;
  std::string old_repr = it->second->repr();
  lock.unlock();
  throw InputConflict(key.repr(), old_repr, value->repr());
}

ValuePtr State::lookup(const KeyBase& key) {
  if (is_root_) return key.make_default();
  KeyId id = key.id();
  {
    std::shared_lock lock(values_->mutex);
    auto it = values_->values.find(id);
    if (it != values_->values.end()) return it->second;
  }
  // No lock is held during the climb, as it may run a key's own make_default(). If that throws,
  // nothing is cached.
  ValuePtr value = parent_->lookup(key);
  std::unique_lock lock(values_->mutex);
  // Another thread may have cached an answer meanwhile; the first one stays.
  auto [it, inserted] = values_->values.try_emplace(std::move(id), std::move(value));
  return it->second;
}

bool State::holds(const KeyBase& key) const {
  std::shared_lock lock(values_->mutex);
  return values_->values.count(key.id()) != 0;
}

StateScope::StateScope(State::Ptr state) : state_(std::move(state)) { state_->enter(); }

StateScope::~StateScope() {
  // An exception leaving a destructor would end the process.
  try {
    state_->exit();
  } catch (const ScopeError&) {
  }
}

NoState::NoState() : saved_(std::move(tls_current)) { tls_current.reset(); }
NoState::~NoState() { tls_current = std::move(saved_); }

}  // namespace vesk::context
