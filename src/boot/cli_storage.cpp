// buckets, ls, restore: the commands that talk to the storage service.
#include <algorithm>
#include <atomic>
#include <ostream>

#include "appstate/appstate.h"
#include "appstate/values.h"
#include "boot/cli_commands.h"
#include "planning/terminal_front_end.h"
#include "planning/transfer.h"
#include "platform/env.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/disk_posix.h"
#include "vesk/fs/fileref.h"
#include "vesk/log/log.h"

namespace boot::cli {

namespace {

using vesk::format;

vesk::fs::FsPtr require_target() {
  vesk::fs::FsPtr target = appstate::target_fs().get();
  if (!target) throw vesk::ValueError("No bucket is set (brenvik config set bucket NAME)");
  return target;
}

// The target's item at `path` ("/" added in front when missing); a path without a final "/"
// names a file or, failing that, a folder.
vesk::fs::ItemPtr target_item(const vesk::fs::FsPtr& target, std::string path) {
  if (path.empty() || path[0] != '/') path = "/" + path;
  try {
    return target->lookup(path);
  } catch (const vesk::NotFoundError&) {
    if (path.back() == '/') throw;
  }
  return target->lookup(path + "/");
}

std::string item_line(const vesk::fs::ItemPtr& item) {
  if (item->is_folder()) return format("%12s  %s/", "-", item->basename());
  return format("%12d  %s", item->size(), item->basename());
}

// Counts the warnings of the transfer machinery (files it skipped) while it lives.
class SkipCounter {
 public:
  SkipCounter()
      : handler_(vesk::log::root_log()->add([this](const vesk::log::LogRecord& record) {
          if (record.level() >= vesk::log::WARNING && record.logger().name() == "planning")
            ++count_;
        })) {}
  ~SkipCounter() { vesk::log::root_log()->remove(handler_); }
  SkipCounter(const SkipCounter&) = delete;
  SkipCounter& operator=(const SkipCounter&) = delete;
  int count() const { return count_.load(); }

 private:
  std::atomic<int> count_{0};
  std::shared_ptr<vesk::log::LogHandler> handler_;
};

// Where a restored item goes: a folder into DEST (made when missing); a file into DEST when that
// is a folder (or is written as one, ending with "/"), else to DEST itself.
vesk::fs::FileRef restore_target(const vesk::fs::ItemPtr& source, const std::string& dest) {
  const auto& disk = vesk::fs::localfs();
  bool as_folder = source->is_folder() || dest.ends_with("/");
  std::string path = local_path(dest, as_folder);
  if (!as_folder) {
    std::optional<platform::FileInfo> info = platform::Env::get().stat(path);
    if (info && info->is_dir) path += "/";
  }
  return vesk::fs::FileRef(disk, path);
}

}  // namespace

void buckets(appstate::Config& config, Console& console) {
  if (appstate::s3_cred(config.copy()).id.empty()) {
    throw vesk::ValueError("No access key is set (brenvik config set id ID; config set secret)");
  }
  for (vesk::aws::s3::Bucket* bucket : vesk::aws::s3::Bucket::list_buckets()) {
    console.out << bucket->name() << "\n";
  }
  console.out.flush();
}

void ls(const Ls& ls, Console& console) {
  vesk::fs::ItemPtr item = target_item(require_target(), ls.path);
  std::vector<vesk::fs::ItemPtr> items;
  if (item->is_folder()) {
    items = item->items();
  } else {
    items.push_back(item);
  }
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a->basename() < b->basename(); });
  for (const auto& child : items) console.out << item_line(child) << "\n";
  console.out.flush();
}

bool restore(const Restore& restore, Console& console) {
  vesk::fs::ItemPtr source = target_item(require_target(), restore.path);
  vesk::fs::FileRef target = restore_target(source, restore.dest);
  SkipCounter skipped;
  auto transfer = planning::run_transfer(
      std::make_shared<planning::TerminalFrontEnd>(), format("Restore: %s", source->path()),
      [source, target](planning::Plan& plan) { plan.copy(source, target); });
  planning::TransferResult result = *transfer->wait();
  transfer->join();
  switch (result.outcome) {
    case planning::TransferOutcome::kSucceeded:
      break;
    case planning::TransferOutcome::kCancelled:
      throw vesk::ProcessCancelled("The restore was cancelled");
    case planning::TransferOutcome::kFailed:
      if (result.error) std::rethrow_exception(result.error);
      throw vesk::RuntimeError(result.status);
  }
  if (skipped.count() > 0) {
    console.err << format("brenvik: %d file(s) could not be restored; see the log\n",
                          skipped.count());
    return false;
  }
  return true;
}

}  // namespace boot::cli
