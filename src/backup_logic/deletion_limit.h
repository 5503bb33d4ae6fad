// The deletion limit of a backup run: a run of a job with propagate_deletes that would delete more
// than the job's share (JobRecord::deletion_limit_percent) of the job's stored files, or more than
// its number (JobRecord::deletion_limit_files) of them, deletes none of them. That is what a run
// over a wrong or emptied source folder looks like (a disk that is not mounted, a mistyped path),
// and carrying it over would empty the backup.
//
// The run counts before it deletes anything (run_backup.h). Over the limit, it asks the run's
// ConfirmDeletions when it has one (a window asks the user) and otherwise holds the deletions back:
// uploads go on, nothing is deleted, and the run ends incomplete with held_back_text() as its note
// (planning::PlanProcess::hold_back), so job mode fails and the desktop tells the user.
//
// Small jobs get no allowance: deleting the only stored file of a job is deleting all of it.
//
// Plain functions of their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fsmap/rules.h"

namespace backup_logic {

// What a run would delete, against what the job has stored.
struct DeletionCount {
  std::int64_t files = 0;   // stored files the run would delete
  std::int64_t stored = 0;  // the job's stored files: those the file database records under the
                            // job's targets (its target index)

  bool operator==(const DeletionCount&) const = default;
};

// Whether the deletions go beyond the job's limit. A run that deletes no file never does.
bool exceeds_deletion_limit(const fsmap::JobRecord& job, const DeletionCount& count);

// The note of a run whose deletions were held back: "Deletions held back: the run would delete
// 120 of 130 stored files (92%), more than the job's limit of 50%. Nothing was deleted. Check the
// job's source folders, or raise the limit in the job's settings." The limit named is the share
// when that was passed, otherwise the number ("... of 1000 files").
std::string held_back_text(const fsmap::JobRecord& job, const DeletionCount& count);

// The question a window asks: "This run would delete 120 of 130 stored files of job 'Docs'.
// Delete them?"
std::string deletion_question(const fsmap::JobRecord& job, const DeletionCount& count);

// The job's limit in the words of the command line: "50% or 1000 files", "80%", "500 files",
// "off".
std::string deletion_limit_text(const fsmap::JobRecord& job);

// Asked on the transfer's worker thread when a run's deletions go beyond the job's limit (the
// run waits for the answer); true carries them out, false holds them back.
using ConfirmDeletions = std::function<bool(const DeletionCount& count)>;

}  // namespace backup_logic
