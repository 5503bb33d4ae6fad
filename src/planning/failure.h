// What one failing item means for a transfer.
//
// Most failures concern one item: a file that can't be read or written, a name the local disk
// refuses, a folder link planted where a folder is to be made, an object that can't be decoded,
// a storage error about one object. Such an item is skipped (counted and named in the process,
// logged as a warning on "planning") and the transfer goes on with the rest. A few failures end
// the whole transfer, since every other item would meet them too or the user asked for it: a
// cancel, a store that can't be reached once the retries gave up (or whose certificate fails), no
// known password opening encrypted content, and the storage service refusing the account or the
// bucket as a whole.
#pragma once

#include <exception>
#include <string>

#include "planning/process.h"

namespace planning {

// Whether `error` ends the transfer rather than the one item it met (see above).
bool ends_transfer(const std::exception_ptr& error);

// Runs `step` for the item at `path`. An error that ends the transfer propagates; any other
// skips the item: logged as "Skipped <path>: <error text>" and told to process.skip().
template <typename Step>
void for_item(PlanProcess& process, const std::string& path, Step&& step);

// Logs and counts `error` as the failure of the item at `path`.
void skip_item(PlanProcess& process, const std::string& path, const std::exception_ptr& error);

template <typename Step>
void for_item(PlanProcess& process, const std::string& path, Step&& step) {
  try {
    step();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (ends_transfer(error)) throw;
    skip_item(process, path, error);
  }
}

}  // namespace planning
