/*
 * Keeps the unfinished actions as a graph: put() links a new action to the earlier ones it must
 * wait for, take() hands out the lowest id that waits for nothing, and finish() removes an action
 * and releases its dependents. Each action taken must be given to finish(), or its dependents
 * never start and the schedule never ends unless halted. One mutex guards all of it.
 */
#include "planning/schedule.h"

#include <cstdint>
#include <string_view>

#include "vesk/threads/detail/wait.h"

namespace planning {

namespace {

// The place's name and the names of the folders above it, nearest first, each prefixed by the
// store ("<store>/a/x", "<store>/a", "<store>/"), as hashes: a plan holds one node per file, and
// a restore of many files plans them all before the first one is written.
std::vector<std::size_t> keys_of(const Place& place) {
  std::string name = std::to_string(reinterpret_cast<std::uintptr_t>(place.store));
  const std::size_t store_size = name.size();
  name += place.path;
  while (name.size() > store_size + 1 && name.back() == '/') name.pop_back();
  std::vector<std::size_t> keys;
  std::string_view rest(name);
  for (;;) {
    keys.push_back(std::hash<std::string_view>{}(rest));
    if (rest.size() <= store_size + 1) break;
    const std::size_t cut = rest.rfind('/');
    // Cutting "/a" at its only slash would leave just the store, so the slash is kept and the last
    // key is the root "/".
    const bool at_top = cut == std::string_view::npos || cut <= store_size;
    rest = rest.substr(0, at_top ? store_size + 1 : cut);
  }
  return keys;
}

}  // namespace

// The same pair may be linked twice, as when a new barrier meets the previous one. That is
// harmless: finish() counts down once per entry in dependents.
void ActionSchedule::depend(Id earlier, Id later) {
  auto it = nodes_.find(earlier);
  if (it == nodes_.end()) return;  // finished already
  it->second.dependents.push_back(later);
  ++nodes_.at(later).waiting_for;
}

void ActionSchedule::put(Action action, std::optional<Place> place) {
  std::lock_guard lock(mutex_);
  const Id id = next_id_++;
  Node& node = nodes_[id];
  node.action = std::move(action);
  if (barrier_) depend(*barrier_, id);
  if (!place) {
    for (const auto& [other, unused] : nodes_) {
      if (other != id) depend(other, id);
    }
    barrier_ = id;
  } else {
    // Example: make /a, copy /a/x, copy /a/y, delete /a. Both copies find the creation at their
    // parent's key and may overlap; the deletion finds the creation at its own key and both copies
    // in below_.
    node.keys = keys_of(*place);
    for (std::size_t key : node.keys) {
      if (auto last = last_at_.find(key); last != last_at_.end()) depend(last->second, id);
    }
    if (auto below = below_.find(node.keys.front()); below != below_.end()) {
      for (Id other : below->second.ids) depend(other, id);  // finished ones are passed over
    }
    // Recorded only after the lookups above, or the action would find itself and wait forever.
    last_at_[node.keys.front()] = id;
    for (std::size_t i = 1; i < node.keys.size(); ++i) {
      Below& below = below_[node.keys[i]];
      below.ids.push_back(id);
      ++below.unfinished;
    }
  }
  if (nodes_.at(id).waiting_for == 0) {
    ready_.push(id);
    changed_.notify_one();
  }
}

void ActionSchedule::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void ActionSchedule::halt() {
  std::lock_guard lock(mutex_);
  halted_ = true;
  changed_.notify_all();
}

std::optional<ActionSchedule::Taken> ActionSchedule::take(std::optional<double> timeout) {
  std::unique_lock lock(mutex_);
  auto can_answer = [this] { return halted_ || !ready_.empty() || (closed_ && nodes_.empty()); };
  if (!vesk::threads::detail::wait_until(changed_, lock, timeout, can_answer)) return std::nullopt;
  if (halted_ || ready_.empty()) return std::nullopt;
  const Id id = ready_.top();
  ready_.pop();
  // The node stays in nodes_ without its action until finish(), so later actions still wait for
  // it.
  return Taken{id, std::move(nodes_.at(id).action)};
}

void ActionSchedule::finish(Id id) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  Node node = std::move(it->second);
  nodes_.erase(it);
  if (!node.keys.empty()) {
    // A later action at the same name may have taken over the entry, which must then stay.
    if (auto last = last_at_.find(node.keys.front());
        last != last_at_.end() && last->second == id) {
      last_at_.erase(last);
    }
    for (std::size_t i = 1; i < node.keys.size(); ++i) {
      auto below = below_.find(node.keys[i]);
      Below& entry = below->second;
      // With 10 left unfinished, the list is swept once it holds 52 ids. This action has already
      // left nodes_, so its id goes too.
      if (--entry.unfinished == 0) {
        below_.erase(below);
      } else if (entry.ids.size() >= 2 * entry.unfinished + 32) {
        // Finished ids stay in the list until they are half of it.
        std::erase_if(entry.ids, [this](Id other) { return !nodes_.contains(other); });
      }
    }
  }
  if (barrier_ == id) barrier_.reset();
  for (Id later : node.dependents) {
    if (--nodes_.at(later).waiting_for == 0) ready_.push(later);
  }
  // Several actions may have become ready, or the last one may have ended, so all waiting workers
  // must look again.
  changed_.notify_all();
}

bool ActionSchedule::ended() const {
  std::lock_guard lock(mutex_);
  return halted_ || (closed_ && nodes_.empty());
}

std::size_t ActionSchedule::unfinished() const {
  std::lock_guard lock(mutex_);
  return nodes_.size();
}

}  // namespace planning
