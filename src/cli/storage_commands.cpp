// buckets, ls, restore, validate, verify: the commands that talk to the storage service.
#include <algorithm>
#include <ostream>

#include "appstate/appstate.h"
#include "backup_logic/verify.h"
#include "cli/commands.h"
#include "cli/terminal_front_end.h"
#include "filedb/validate.h"
#include "planning/transfer.h"
#include "platform/env.h"
#include "platform/interrupt.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/disk_posix.h"
#include "vesk/fs/fileref.h"
#include "vesk/humanize/humanize.h"
#include "vesk/utf8.h"

namespace cli {

namespace {

using vesk::format;
using vesk::humanize::humanize_count;

// Gives the commands below a target they can use without a null check; with no bucket set they end
// here with a hint.
filedb::TargetStack require_target() {
  filedb::TargetStack target = appstate::target().get();
  if (!target) throw vesk::ValueError("No bucket is set (brenvik config set bucket NAME)");
  return target;
}

// Names are keys from the bucket: any character may be in them, so they are shown escaped. An
// object whose stored size can't be read shows "?" and the listing goes on.
std::string item_line(const vesk::fs::ItemPtr& item) {
  const std::string name = vesk::escape_control(item->basename());
  // Folders have no size; the "-" fills the same 12 columns, so the names line up.
  if (item->is_folder()) return format("%12s  %s/", "-", name);
  try {
    return format("%12d  %s", item->size(), name);
  } catch (const vesk::StoredObjectError&) {
    return format("%12s  %s", "?", name);
  }
}

// Where a restored item goes: a folder into DEST (made when missing); a file into DEST when that
// is a folder (or is written as one, ending with "/"), else to DEST itself.
vesk::fs::FileRef restore_target(const vesk::fs::ItemPtr& source, const std::string& dest) {
  const auto& disk = vesk::fs::localfs();
  // Decided before the disk is looked at: restoring a folder, or a DEST written with a final "/",
  // needs no lookup.
  bool as_folder = source->is_folder() || dest.ends_with("/");
  std::string path = local_path(dest, as_folder);
  if (!as_folder) {
    std::optional<platform::FileInfo> info = platform::Env::get().stat(path);
    // The added "/" turns a file name into a folder to restore into: with an existing folder
    // /tmp/out, DEST "/tmp/out" becomes "/tmp/out/".
    if (info && info->is_dir) path += "/";
  }
  return vesk::fs::FileRef(disk, path);
}

}  // namespace

void buckets(appstate::Config& config, Console& console) {
  // Checked up front so that a missing key gives this hint and not an error from the request.
  if (config.settings()->keys.id.empty()) {
    throw vesk::ValueError("No access key is set (brenvik config set id ID; config set secret)");
  }
  for (vesk::aws::s3::Bucket* bucket : vesk::aws::s3::Bucket::list_buckets()) {
    console.out << vesk::escape_control(bucket->name()) << "\n";
  }
  console.out.flush();
}

void ls(const Ls& ls, Console& console) {
  vesk::fs::ItemPtr item = require_target().fs->lookup_typed(ls.path);
  std::vector<vesk::fs::ItemPtr> items;
  if (item->is_folder()) {
    items = item->items();
  } else {
    // A path that names a file is listed as a single line, through the same loop as a folder's
    // items.
    items.push_back(item);
  }
  // Sorted by the raw names, before escaping, in byte order: capitals come before small letters.
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a->basename() < b->basename(); });
  for (const auto& child : items) console.out << item_line(child) << "\n";
  console.out.flush();
}

// Runs the copy as a transfer and waits for it. Answers true when everything was restored and
// false when items were skipped; a cancel or a failure leaves as an exception.
bool restore(const Restore& restore, Console& console) {
  vesk::fs::ItemPtr source = require_target().fs->lookup_typed(restore.path);
  vesk::fs::FileRef target = restore_target(source, restore.dest);
  planning::TransferOptions options;
  options.status = planning::kStatusPlanningRestore;
  // The plan callback captures `source` and `target` by value, so it does not depend on this
  // function's variables.
  auto transfer = planning::run_transfer(
      std::make_shared<TerminalFrontEnd>(), format("Restore: %s", source->path()),
      [source, target](planning::Plan& plan) { plan.copy(source, target); }, options);
  // The result is copied before the join, so the switch below works on its own copy.
  planning::TransferResult result = *transfer->wait();
  transfer->join();
  switch (result.outcome) {
    case planning::TransferOutcome::kSucceeded:
      return true;
    case planning::TransferOutcome::kIncomplete:
      console.err << format("brenvik: %d file(s) could not be restored; see the log\n",
                            result.skipped);
      return false;
    case planning::TransferOutcome::kCancelled:
      throw vesk::ProcessCancelled("The restore was cancelled");
    case planning::TransferOutcome::kFailed:
      break;
  }
  // Rethrowing the stored exception keeps its original type for the caller; the status text is
  // used only when there is none.
  if (result.error) std::rethrow_exception(result.error);
  throw vesk::RuntimeError(result.status);
}

bool verify(const Verify& verify, Console& console) {
  filedb::TargetStack target = require_target();
  platform::Env& env = platform::Env::get();
  // Progress goes to standard error and the results to standard output. With standard error
  // redirected there is no progress and there are no control codes, while the results stay the
  // same.
  const bool terminal = env.isatty(2);
  platform::InterruptGuard interrupt;
  double last_shown = 0;
  auto on_file = [&](const backup_logic::VerifiedFile& file,
                     const backup_logic::VerifySummary& so_far) {
    // Wipes the progress text first, since both streams may share one screen and the result would
    // otherwise be appended to "Checked 3 of 10 files".
    if (terminal) env.write_fd(2, "\r\x1b[K");
    const std::string path = vesk::escape_control(file.path);
    if (file.ok) {
      console.out << format("OK      %s%s\n", path, file.tagged ? "" : " (no integrity tag)");
    } else {
      console.out << format("FAILED  %s: %s\n", path, vesk::escape_control(file.problem));
    }
    // Flushed per file, because the progress below is written straight to the descriptor and could
    // otherwise overtake buffered results.
    console.out.flush();
    const double now = env.monotonic();
    // Limits only the progress text; the result line above is printed for each file.
    if (terminal && now - last_shown >= planning::kUpdateInterval) {
      last_shown = now;
      env.write_fd(2, format("Checked %d of %d files", so_far.checked, so_far.stored));
    }
    // Asked last, so an interrupted run still reports the file just checked.
    return !interrupt.requested();
  };
  backup_logic::VerifySummary summary;
  try {
    summary = backup_logic::verify_stored(target, {verify.path, verify.sample_percent}, on_file);
  } catch (...) {
    // Wipes unfinished progress text so that whatever reports the error starts on an empty line.
    if (terminal) env.write_fd(2, "\r\x1b[K");
    throw;
  }
  if (terminal) env.write_fd(2, "\r\x1b[K");
  console.out << backup_logic::describe(summary) << "\n";
  console.out.flush();
  return summary.all_well();
}

void validate(Console& console) {
  filedb::TargetStack target = require_target();
  platform::Env& env = platform::Env::get();
  const bool terminal = env.isatty(2);
  platform::InterruptGuard interrupt;
  double last_shown = 0;
  auto progress = [&](const filedb::ValidationSummary& so_far, const std::string& folder) {
    // Here the interrupt is asked about first, so no more progress is drawn once a stop is wanted.
    if (interrupt.requested()) return false;
    const double now = env.monotonic();
    if (terminal && now - last_shown >= planning::kUpdateInterval) {
      last_shown = now;
      env.write_fd(2, format("\r\x1b[KChecked %s, %s: %s", humanize_count(so_far.folders, "folder"),
                             humanize_count(so_far.files, "file"), vesk::escape_control(folder)));
    }
    return true;
  };
  filedb::ValidationSummary summary;
  try {
    summary = filedb::validate_filedb(target, progress);
  } catch (...) {
    // A line break instead of a wipe: the last folder shown stays readable above the error.
    if (terminal) env.write_fd(2, "\n");
    throw;
  }
  if (terminal) env.write_fd(2, "\r\x1b[K");
  // Reached only when validate_filedb returned normally; after an exception nothing is saved here.
  target.hashing->filedb()->db().save();
  console.out << filedb::describe(summary) << "\n";
  console.out.flush();
}

}  // namespace cli
