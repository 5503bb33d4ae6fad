#include "boot/run_notice.h"

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/utf8.h"

namespace boot {

std::optional<platform::Notification> run_notice(const std::string& job_name,
                                                 const planning::TransferResult& result,
                                                 const std::string& log_path) {
  using planning::TransferOutcome;
  platform::Notification notice;
  const std::string& name = job_name;  // "%r" escapes control characters
  switch (result.outcome) {
    case TransferOutcome::kSucceeded:
      return std::nullopt;
    case TransferOutcome::kFailed:
      notice.summary = vesk::format("Backup job %r failed", name);
      notice.critical = true;
      break;
    case TransferOutcome::kCancelled:
      notice.summary = vesk::format("Backup job %r was cancelled", name);
      break;
    case TransferOutcome::kIncomplete:
      // Held-back deletions want the user's attention more than a skipped file: they stay held
      // back run after run until the user looks.
      notice.summary = !result.held_back.empty()
                           ? vesk::format("Backup job %r held back deletions", name)
                       : result.skipped == 1
                           ? vesk::format("Backup job %r skipped 1 item", name)
                           : vesk::format("Backup job %r skipped %d items", name, result.skipped);
      break;
  }
  // A run that failed before it started has no status, only its error.
  const std::string status = !result.status.empty() ? result.status
                             : result.error         ? vesk::describe_error(result.error).text
                                                    : std::string();
  if (!status.empty()) notice.body = vesk::escape_control(status) + "\n";
  if (!result.held_back.empty()) notice.body += vesk::escape_control(result.held_back) + "\n";
  notice.body += "Log: " + vesk::escape_control(log_path);
  return notice;
}

}  // namespace boot
