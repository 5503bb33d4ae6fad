/*
 * Builds the proposed target from the host name and the segments the local disk's path splitting
 * yields, and wraps source and proposal into a rule with no masks.
 */
#include "fsmap/default_target.h"

#include "platform/env.h"
#include "vesk/fs/disk_posix.h"

namespace fsmap {

std::string default_target_path(const std::string& source_path) {
  std::string target = "/";
  target += platform::Env::get().hostname();
  for (const std::string& segment : vesk::fs::localfs()->split_path(source_path)) {
    target += "/" + segment;
  }
  return target;
}

RuleRecord new_rule(const std::string& source_path) {
  RuleRecord rule;
  rule.source_path = source_path;
  rule.target_path = default_target_path(source_path);
  return rule;
}

}  // namespace fsmap
