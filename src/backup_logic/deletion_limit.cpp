/*
 * Compares a run's deletion count with the two limits a job may set, a share and a file number,
 * and words the outcome for the log, the user and the command line. Passing either limit is
 * enough. The texts reuse the same tests and helpers as the decision, so a change to a comparison
 * here also changes which limit the note names.
 */
#include "backup_logic/deletion_limit.h"

#include "vesk/format.h"
#include "vesk/humanize/humanize.h"

namespace backup_logic {

namespace {

// Multiplies instead of dividing, so no rounding blurs the limit: at 50%, 50 of 100 files gives
// 5000 > 5000 and passes, while 51 exceeds it.
bool exceeds_share(const fsmap::JobRecord& job, const DeletionCount& count) {
  return job.deletion_limit_percent < fsmap::kNoDeletionLimitPercent &&
         count.files * 100 > job.deletion_limit_percent * count.stored;
}

// A limit of 0 still counts as set, and then a single deletion exceeds it.
bool exceeds_number(const fsmap::JobRecord& job, const DeletionCount& count) {
  return job.deletion_limit_files && count.files > *job.deletion_limit_files;
}

// The share in whole percent, rounded down; with one decimal where the whole number would read
// as the limit it passed ("50.4%" against 50%).
std::string share_text(const DeletionCount& count, int limit) {
  if (count.stored <= 0) return "0%";
  const std::int64_t whole = count.files * 100 / count.stored;
  // With 126 of 250 files against 50%, `whole` is 50 with a remainder, so the tenths (504) give
  // "50.4%".
  if (whole != limit || count.files * 100 % count.stored == 0) return vesk::format("%d%%", whole);
  const std::int64_t tenths = count.files * 1000 / count.stored;
  return vesk::format("%d.%d%%", tenths / 10, tenths % 10);
}

std::string files_text(std::int64_t count) {
  return vesk::humanize::humanize_count(count, "file");
}

}  // namespace

bool exceeds_deletion_limit(const fsmap::JobRecord& job, const DeletionCount& count) {
  if (count.files <= 0) return false;
  return exceeds_share(job, count) || exceeds_number(job, count);
}

std::string held_back_text(const fsmap::JobRecord& job, const DeletionCount& count) {
  // The share is named first when both limits are passed.
  const std::string limit = exceeds_share(job, count)
                                ? vesk::format("%d%%", job.deletion_limit_percent)
                                : files_text(job.deletion_limit_files.value_or(0));
  return vesk::format(
      "Deletions held back: the run would delete %d of %s (%s), more than the job's limit of %s. "
      "Nothing was deleted. Check the job's source folders, or raise the limit in the job's "
      "settings.",
      count.files, vesk::humanize::humanize_count(count.stored, "stored file"),
      share_text(count, job.deletion_limit_percent), limit);
}

std::string deletion_question(const fsmap::JobRecord& job, const DeletionCount& count) {
  return vesk::format("This run would delete %d of %s of job %r. Delete them?", count.files,
                      vesk::humanize::humanize_count(count.stored, "stored file"), job.name);
}

std::string deletion_limit_text(const fsmap::JobRecord& job) {
  // Must match the condition in exceeds_share(), or the text would show a limit that isn't
  // applied.
  const bool share = job.deletion_limit_percent < fsmap::kNoDeletionLimitPercent;
  const std::string percent = vesk::format("%d%%", job.deletion_limit_percent);
  if (share && job.deletion_limit_files) {
    return percent + " or " + files_text(*job.deletion_limit_files);
  }
  if (share) return percent;
  if (job.deletion_limit_files) return files_text(*job.deletion_limit_files);
  return "off";
}

}  // namespace backup_logic
