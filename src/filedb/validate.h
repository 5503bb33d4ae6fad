// Validating the file database: every folder of the target is listed through the hashing layer,
// whose listings bring the records in line with what the store holds (records of items that are
// gone are removed; items stored without a record get one, size -1, so that the next backup run
// uploads them again). The walk goes breadth-first and bypasses the listing cache, so that every
// folder is really listed.
//
//   ValidationSummary summary = validate_filedb(target, [](const auto& so_far, const auto& path) {
//     show(so_far);
//     return !cancelled;
//   });
//
// Runs on the caller's thread; the store's and the database's errors propagate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "filedb/target_stack.h"

namespace filedb {

struct ValidationSummary {
  std::int64_t folders = 0;  // folders listed
  std::int64_t files = 0;    // files met
  std::int64_t added = 0;    // records made for stored items that had none
  std::int64_t removed = 0;  // records of items the store no longer holds, removed

  bool changed() const { return added != 0 || removed != 0; }
};

// Called before each folder is listed with what was found so far and the folder's path; answers
// false to stop the walk (validate_filedb then raises ProcessCancelled).
using ValidationProgress =
    std::function<bool(const ValidationSummary& so_far, const std::string& folder)>;

ValidationSummary validate_filedb(const TargetStack& target,
                                  const ValidationProgress& progress = nullptr);

// "Checked 3 folders and 12 files: the file database matches the target", or with the records
// added and removed.
std::string describe(const ValidationSummary& summary);

}  // namespace filedb
