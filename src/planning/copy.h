// Copying one file between any two file systems, with progress and cancellation.
#pragma once

#include <cstddef>

#include "planning/process.h"
#include "vesk/dirty/progress.h"
#include "vesk/fs/base.h"
#include "vesk/fs/fileref.h"

namespace planning {

// Local copies move data in blocks of this size, checking for a cancel after each.
inline constexpr std::size_t kCopyBlockSize = 16384;

// Copies the file `origin` to `target` (a file reference), counting bytes into `progress` (may be
// null) and setting the status "Copy <origin path>".
//
// Progress: origin and target are opened with `progress` as OpenOptions::progress. Once a store
// counts into it (the bucket view does while it downloads), that count stands and the copy
// counts nothing more itself; until then the copy counts each block it moves and what uploads
// report on the channels "file_copy" (n bytes sent) and "file_copy.init" (done, total). Either
// way `progress` ends complete (done = total). The channel "status" (a text) sets the process
// status. Each report checks for a cancel; the registrations end with the copy.
//
// Target: a store with the capability "write-from-stream" receives the whole stream through
// write_from_stream(); any other is opened for writing through the reference and written in
// kCopyBlockSize blocks, checking for a cancel after each. A copy that stops half-way (an error
// or a cancel) leaves no truncated file under the name: a store that replaces the file on close
// (the local disk) keeps the old file, any other loses the partial file.
//
// Errors: a failure of this file alone (failure.h: a local disk error, an object that can't be
// decoded, a storage error about this object) is logged as a warning on the logger "planning" and
// the file is skipped: it is counted once in the process's skip(), `progress` is marked complete
// and the call returns normally. What ends the transfer (a cancel, a store that can't be reached,
// the service refusing the account or bucket) propagates. Runs on the transfer's worker thread,
// inside its Report fork.
void copy_file(const vesk::fs::ItemPtr& origin, const vesk::fs::FileRef& target,
               vesk::dirty::DirtyProgress* progress, PlanProcess& process);

}  // namespace planning
