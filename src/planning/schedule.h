// The order in which a plan's actions may run when several run at once.
//
// Each action may name the place it changes: a store and a path in it. Two actions whose places
// are the same name (/a/x and /a/x/ are one name: a file deleted there before a folder is made
// there), or one of which lies below the other (a folder's creation and the copies into it; a
// folder's deletion and the deletions of its children), run in the order they were queued; the
// later one starts only after the earlier one has finished. Everything else may overlap. An
// action that names no place is a barrier: it starts once everything queued before it has
// finished, and everything queued after it waits for it.
//
// Among the actions that may start, the one queued first starts first, so a plan runs in its
// planned order as far as the workers allow.
//
// Safe for concurrent use: the planner puts, any number of workers take and finish.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

namespace planning {

// Where an action works. `store` tells stores apart (any value unique to the store, such as its
// address); `path` uses "/" as separator, a folder's path may end with it.
struct Place {
  const void* store = nullptr;
  std::string path;
};

class ActionSchedule {
 public:
  using Action = std::function<void()>;
  using Id = std::uint64_t;

  struct Taken {
    Id id;
    Action action;
  };

  // Queues the action; it waits for the earlier actions it depends on (see above).
  void put(Action action, std::optional<Place> place);
  // No more actions will be put: take() answers nullopt once all are finished.
  void close();
  // Stops handing out actions: take() answers nullopt from now on (actions taken go on).
  void halt();

  // The next action that may start, waiting up to `timeout` seconds for one (nullopt: without
  // limit). nullopt when the time passed, when the schedule is closed and every action is
  // finished, or after halt().
  std::optional<Taken> take(std::optional<double> timeout);
  // The action taken as `id` has ended (normally or not): what waited for it may start.
  void finish(Id id);

  // Whether nothing is left to take or to wait for: closed, and every action finished (or halted).
  bool ended() const;
  // Actions queued and not yet finished.
  std::size_t unfinished() const;

 private:
  struct Node {
    Action action;
    std::vector<std::size_t> keys;  // the place's name and its ancestors, nearest first
    std::vector<Id> dependents;
    std::size_t waiting_for = 0;
  };

  // With mutex_ held: `later` starts only after `earlier`, when that one is still unfinished.
  void depend(Id earlier, Id later);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Id next_id_ = 0;
  bool closed_ = false;
  bool halted_ = false;
  std::unordered_map<Id, Node> nodes_;  // unfinished actions
  std::priority_queue<Id, std::vector<Id>, std::greater<>> ready_;
  // Actions queued below a name, in queue order: every unfinished one and some finished ones.
  struct Below {
    std::vector<Id> ids;
    std::size_t unfinished = 0;
  };
  // Names are kept as hashes. Two names that share one only order their actions more than
  // needed, never less: an action always waits for the one it found there, which waited for
  // the one before.
  std::unordered_map<std::size_t, Id> last_at_;   // the last action queued at a name
  std::unordered_map<std::size_t, Below> below_;  // actions below a name, while any is unfinished
  std::optional<Id> barrier_;                     // the last action without a place
};

}  // namespace planning
