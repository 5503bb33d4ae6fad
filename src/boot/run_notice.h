// The desktop notification of a job run that did not go well: a run started by the scheduler
// happens while nobody watches, so a failure, a cancellation or skipped files are also shown on
// the desktop, with the place of the run's log.
#pragma once

#include <optional>
#include <string>

#include "planning/transfer.h"
#include "platform/notify.h"

namespace boot {

// None for a run that succeeded. Otherwise "Backup job 'NAME' failed" (critical), "... was
// cancelled", "... held back deletions" (a run over the job's deletion limit) or "... skipped N
// items", and as its body the run's final status (or its error), the note of what was held back if
// anything was, and "Log: PATH".
std::optional<platform::Notification> run_notice(const std::string& job_name,
                                                 const planning::TransferResult& result,
                                                 const std::string& log_path);

}  // namespace boot
