#include "vesk/autoretry/hooks.h"

#include <vector>

namespace vesk::autoretry {

void detail::run_in_hooks(std::initializer_list<RetryHook*> hooks,
                          const std::function<void()>& work) {
  // Leaving nested scopes innermost first; an action that raises replaces the signal (or the
  // clean exit) for the scopes outside it, so they do nothing.
  std::vector<RetryHook*> inner_first(std::rbegin(hooks), std::rend(hooks));
  try {
    work();
  } catch (const RetrySignal&) {
    AttemptPtr attempt = cur_attempt.get();
    if (attempt && !attempt->last()) {
      for (RetryHook* hook : inner_first) hook->on_retry(*attempt);
    }
    throw;
  }
  for (RetryHook* hook : inner_first) hook->on_cleanup();
}

}  // namespace vesk::autoretry
