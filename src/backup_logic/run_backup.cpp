#include "backup_logic/run_backup.h"

#include "filedb/validate.h"

#include <map>
#include <utility>

#include "filedb/file_stat.h"
#include "filedb/fsview.h"
#include "filedb/legacy_hash.h"
#include "fsmap/target.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/disk_posix.h"
#include "vesk/immortal.h"
#include "vesk/log/level.h"
#include "vesk/tz/datetime.h"
#include "vesk/utf8.h"

namespace backup_logic {

namespace {

using vesk::fs::ItemBase;
using vesk::fs::ItemPtr;

struct PlanBackupLog {
  vesk::log::Logger log{"plan_backup"};
};

const vesk::log::Logger& log() {
  return plan_backup_log();
}

std::string error_text(const std::exception_ptr& error) {
  return vesk::describe_error(error).text;
}

// The local path behind a source folder, as the user knows it.
std::string local_path(const ItemBase& src) {
  if (auto* folder = dynamic_cast<const fsmap::BackupSourceItem*>(&src)) {
    return folder->item()->path();
  }
  if (auto* missing = dynamic_cast<const fsmap::MissingFolder*>(&src))
    return missing->item().path();
  return src.path();
}

// "2024-05-01 12:00:00+02:00", the way the log shows times.
std::string time_text(const vesk::tz::DateTime& time) {
  const long offset = static_cast<long>(time.utcoffset().count());
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return vesk::format("%s%s%s%s:%s%s", time.strftime("%Y-%m-%d %H:%M:%S"), offset < 0 ? "-" : "+",
                      minutes / 60 < 10 ? "0" : "", minutes / 60, minutes % 60 < 10 ? "0" : "",
                      minutes % 60);
}

// Why a local name can't be stored, or null. The store's keys and the settings are UTF-8 text,
// and listings come back as XML 1.0, which can't carry control characters (a key holding one
// makes every listing of its folder fail; one holding a line feed is left out of listings): a
// backup that depends on such a name could never be restored.
const char* name_refusal(std::string_view name) {
  if (!vesk::is_valid_utf8(name)) return "the name is not valid UTF-8";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "the name holds a control character";
  }
  return nullptr;
}

// The local file's identity as the disk's listing read it (no system call of its own); nullopt
// for a file that is not on the local disk.
std::optional<filedb::LocalIdentity> listed_identity(ItemBase& src) {
  ItemBase* item = &src;
  if (auto* source = dynamic_cast<fsmap::BackupSourceItem*>(&src)) item = source->item().get();
  auto* disk = dynamic_cast<vesk::fs::PosixItemBase*>(item);
  if (!disk) return std::nullopt;
  return filedb::identity_of(disk->info());
}

// The SHA-256 of the whole content from the start, or nullopt when the content read is not
// `size` bytes long (the file changed while it was read).
std::optional<std::string> whole_content_digest(vesk::iterstreams::Stream& stream,
                                                std::int64_t size) {
  stream.seek(0);
  auto [count, digest] = filedb::whole_digest(stream);
  if (count != size) return std::nullopt;
  return digest;
}

// The stored files below a target-index item (the item itself when it is a file).
std::int64_t stored_files(const ItemPtr& item) {
  if (!item) return 0;
  if (!item->is_folder()) return 1;
  std::int64_t count = 0;
  for (const ItemPtr& child : item->items()) count += stored_files(child);
  return count;
}

}  // namespace

const vesk::log::Logger& plan_backup_log() {
  return vesk::immortal<PlanBackupLog>().log;
}

std::shared_ptr<RunBackupAction> RunBackupAction::create(fsmap::JobRecord backup_job,
                                                         filedb::TargetStack target) {
  return std::make_shared<RunBackupAction>(Private{}, std::move(backup_job), std::move(target));
}

RunBackupAction::RunBackupAction(Private, fsmap::JobRecord backup_job, filedb::TargetStack target)
    : backup_job_(std::move(backup_job)),
      target_(target ? std::move(target)
                     : throw vesk::ValueError("A backup run needs the target file system")),
      srcfs_(fsmap::SourceFilesystem::create(vesk::fs::localfs(), *target_.fs, backup_job_)) {}

RunBackupAction::~RunBackupAction() = default;

std::shared_ptr<planning::Transfer> RunBackupAction::run(
    std::shared_ptr<planning::TransferFrontEnd> front_end, planning::TransferOptions options) {
  std::shared_ptr<RunBackupAction> self = shared_from_this();
  return planning::run_transfer(
      std::move(front_end), vesk::format("Backup job: %s", backup_job_.name),
      [self](planning::Plan& plan) { self->prepare(plan); }, std::move(options));
}

void RunBackupAction::prepare(planning::Plan& plan) {
  plan_ = &plan;
  if (check_records_first_) {
    plan_backup_log().warning(
        "The last backup run did not end; checking the file database against the bucket first");
    plan.process().set_status("Checking the file database against the bucket");
    filedb::ValidationSummary summary =
        filedb::validate_filedb(target_, [&plan](const auto&, const std::string&) {
          plan.process().check_if_cancelled();
          return true;
        });
    plan_backup_log().info("%s", filedb::describe(summary));
  }
  plan.process().set_status(planning::kStatusPlanning);
  auto target_index = fsmap::TargetFilesystem::create(
      filedb::fsview::FileDbFilesystem::create(target_.hashing->filedb()), *srcfs_);
  index_root_ = target_index->root();
  process_folder(srcfs_->root(), index_root_);
  settle_deletions();
  index_root_.reset();
}

void RunBackupAction::settle_deletions() {
  std::vector<Deletion> gathered = std::exchange(deletions_, {});
  deletions_settled_ = true;
  DeletionCount count;
  if (!fsmap::deletion_limit_lifted(backup_job_)) {
    for (const Deletion& deletion : gathered) {
      if (deletion.stored) count.files += stored_files(deletion.indexed);
    }
  }
  const bool allowed = deletions_allowed(count);
  if (!allowed) being_deleted_.clear();
  for (const Deletion& deletion : gathered) {
    if (allowed && deletion.stored) {
      log().info("Will delete %s", deletion.indexed->path());
      plan_->delete_item(deletion.stored);
    }
    if (!deletion.replacement) continue;
    if (allowed || !deletion.stored) {
      place_replacement(deletion.replacement);
    } else {
      replace_kind(deletion.replacement, deletion.stored, false);
    }
  }
}

bool RunBackupAction::deletions_allowed(const DeletionCount& deleting) {
  if (deleting.files == 0) return true;
  DeletionCount count = deleting;
  count.stored = stored_files(index_root_);
  if (!exceeds_deletion_limit(backup_job_, count)) return true;
  if (confirm_) {
    planning::PlanProcess& process = plan_->process();
    process.set_status(deletion_question(backup_job_, count));
    const bool confirmed = confirm_(count);
    process.set_status(planning::kStatusPlanning);
    if (confirmed) {
      log().info("Deleting %d of %d stored files, beyond the job's limit: confirmed", count.files,
                 count.stored);
      return true;
    }
  }
  const std::string note = held_back_text(backup_job_, count);
  log().warning(note);
  plan_->process().hold_back(note);
  return false;
}

void RunBackupAction::process_folder(const ItemPtr& src, const ItemPtr& target_idx) {
  std::map<std::string, ItemPtr> targets;
  if (target_idx) {
    for (ItemPtr& child : target_idx->items()) targets.emplace(child->basename(), std::move(child));
  } else {
    if (blocked_by_stored_file(src)) return;
    log().info("Will create folder: %s", src->path());
    plan_->mkdir(target_ref(src->path()), true);
  }
  std::map<std::string, ItemPtr> sources;
  if (!list_source(src, sources)) return;
  std::erase_if(sources, [this](const auto& entry) { return !backed_up_name(*entry.second); });
  const bool deletes_allowed = !source_looks_unmounted(src, !targets.empty());
  for (const auto& [name, child] : sources) {
    if (targets.contains(name)) continue;
    if (child->is_folder()) {
      process_folder(child, nullptr);
    } else {
      process_new_file(child);
    }
  }
  for (const auto& [name, child] : sources) {
    auto target = targets.find(name);
    if (target != targets.end()) process_same(child, target->second, deletes_allowed);
  }
  if (!deletes_allowed) return;
  for (const auto& [name, target] : targets) {
    if (!sources.contains(name)) del_target(target);
  }
}

bool RunBackupAction::list_source(const ItemPtr& src, std::map<std::string, ItemPtr>& children,
                                  bool report_left_out) {
  try {
    for (ItemPtr& child : src->items()) children.emplace(child->basename(), std::move(child));
    auto* folder = dynamic_cast<const fsmap::BackupSourceItem*>(src.get());
    if (!report_left_out || !folder) return true;
    for (const vesk::fs::LeftOut& entry : folder->left_out()) {
      log().info("Not backed up: %s (%s)", vesk::escape_control(entry.path), entry.why);
      plan_->process().leave_out();
    }
    return true;
  } catch (const vesk::IOError&) {
    const std::string reason = error_text(std::current_exception());
    log().warning("Error listing %s (%s). Keeping target intact.", local_path(*src), reason);
    plan_->process().skip(local_path(*src), reason);
    return false;
  }
}

bool RunBackupAction::backed_up_name(const ItemBase& src) {
  const char* reason = name_refusal(src.basename());
  if (!reason) return true;
  const std::string shown = vesk::escape_control(local_path(src));
  log().warning("Skipping %s: %s", shown, reason);
  plan_->process().skip(shown, reason);
  return false;
}

void RunBackupAction::process_same(const ItemPtr& src, const ItemPtr& target,
                                   bool deletes_allowed) {
  if (src->is_folder() != target->is_folder()) return replace_kind(src, target, deletes_allowed);
  if (src->is_folder()) return process_folder(src, target);
  process_file(src, static_cast<const fsmap::TargetFile&>(*target).dbfile());
}

void RunBackupAction::process_new_file(const ItemPtr& src) {
  ItemPtr stored = stored_item(src->path());
  if (!stored) return copy_file(src, "new");
  // Outside the target index: never deleted here (nested targets meet such names every run).
  if (stored->is_folder()) return replace_kind(src, stored, false);
  log().warning("File %s seems to exists, but is not in filedb", src->path());
  bool stored_newer;
  vesk::tz::DateTime stored_time, local_time;
  try {
    stored_time = stored->modified();
    local_time = src->modified();
    stored_newer = stored_time.instant() >= local_time.instant();
  } catch (const vesk::IOError&) {
    return skip_file(*src, std::current_exception());
  }
  if (!stored_newer) return copy_file(src, "new");
  log().info("Remote copy seem to be newer, fixing filedb (%s >= %s)", time_text(stored_time),
             time_text(local_time));
  fix_record(src);
}

void RunBackupAction::fix_record(const ItemPtr& src) {
  try {
    vesk::fs::StreamPtr stream = src->open_read();
    std::optional<filedb::FileStat> seen = filedb::stat_of_stream(*stream);
    auto [size, hash] = filedb::get_stream_size_and_hash(*stream);
    if (seen) {
      std::optional<std::string> digest = whole_content_digest(*stream, seen->identity.size);
      if (digest) {
        seen->digest = std::move(*digest);
      } else {
        seen.reset();
      }
    }
    target_.hashing->record_file(src->path(), size, hash, std::move(seen));
  } catch (const vesk::IOError&) {
    skip_file(*src, std::current_exception());
  }
}

void RunBackupAction::process_file(const ItemPtr& src, const filedb::DbFilePtr& dbitem) {
  const char* reason = nullptr;
  try {
    const std::optional<filedb::FileStat> stat = dbitem->stat();
    if (src->size() != dbitem->size()) {
      reason = "changed size";
    } else if (std::optional<filedb::LocalIdentity> identity = listed_identity(*src);
               identity && stat && filedb::vouches(*stat, *identity)) {
      return;  // unchanged since its content was last read: not even opened
    } else {
      reason = compare_content(src, *dbitem, stat);
    }
  } catch (const vesk::IOError&) {
    return skip_file(*src, std::current_exception());
  }
  if (reason) copy_file(src, reason);
}

const char* RunBackupAction::compare_content(const ItemPtr& src, filedb::DbFile& dbitem,
                                             const std::optional<filedb::FileStat>& stat) {
  vesk::fs::StreamPtr stream = src->open_read();
  // Taken before the content is read: a change made while it is read moves the file's times.
  std::optional<filedb::FileStat> seen = filedb::stat_of_stream(*stream);
  if (dbitem.leg_hash() != filedb::get_stream_size_and_hash(*stream).second) {
    return "changed content";
  }
  if (!seen) return nullptr;  // not a local file: the samples are all there is
  std::optional<std::string> digest = whole_content_digest(*stream, seen->identity.size);
  if (!digest || (stat && stat->digest != *digest)) return "changed content";
  // Either the content read before, or (no stat: a record from before the cache) nothing to
  // compare with: the file as it is now is taken to be what is stored.
  seen->digest = std::move(*digest);
  dbitem.set_stat(std::move(*seen));
  return nullptr;
}

void RunBackupAction::copy_file(const ItemPtr& src, const std::string& reason) {
  log().info("[%s] Will copy file: %s", reason, src->path());
  plan_->copy_file(src, target_ref(src->path()));
}

bool RunBackupAction::del_target(const ItemPtr& src, const ItemPtr& replacement) {
  if (!backup_job_.propagate_deletes) return false;
  ItemPtr stored = stored_item(src->path());
  if (!stored) return false;
  // The store may hold the other kind under the name (a folder where a file was recorded): that
  // is not what went away locally, and deleting it would take everything below it.
  if (stored->is_folder() != src->is_folder()) {
    log().warning("Not deleting %s: the target holds a %s of that name", stored->path(),
                  stored->is_folder() ? "folder" : "file");
    return false;
  }
  being_deleted_.insert(stored->path());
  if (!deletions_settled_) {
    deletions_.push_back({src, std::move(stored), replacement});
    return true;
  }
  log().info("Will delete %s", src->path());
  plan_->delete_item(stored);
  if (replacement) place_replacement(replacement);
  return true;
}

void RunBackupAction::replace_kind(const ItemPtr& src, const ItemPtr& stored,
                                   bool deletes_allowed) {
  if (!backup_job_.propagate_deletes || !deletes_allowed) {
    const std::string reason = vesk::format("the target holds a %s of that name, which is kept",
                                            stored->is_folder() ? "folder" : "file");
    log().warning("Not backing up %s: %s", local_path(*src), reason);
    plan_->process().skip(local_path(*src), reason);
    return;
  }
  if (src->is_folder()) {
    // The stored file goes only for a folder that can be backed up in its place (a rule's missing
    // source folder, or one that can't be read, keeps what is stored).
    std::map<std::string, ItemPtr> unused;
    if (!list_source(src, unused, false)) return;
  }
  if (!del_target(stored, src)) place_replacement(src);
}

void RunBackupAction::place_replacement(const ItemPtr& src) {
  if (src->is_folder()) {
    process_folder(src, nullptr);
  } else {
    copy_file(src, "new");
  }
}

bool RunBackupAction::blocked_by_stored_file(const ItemPtr& src) {
  if (src->path() == srcfs_->path_to_root()) return false;
  std::string path = src->path();
  path.pop_back();  // the folder's name as a file path
  ItemPtr stored = stored_item(path);
  if (!stored || stored->is_folder()) return false;
  if (being_deleted_.contains(stored->path())) {
    if (deletions_settled_) return false;
    // Whether the stored file goes is decided with the other deletions: the folder waits.
    deletions_.push_back({nullptr, nullptr, src});
    return true;
  }
  replace_kind(src, stored, false);
  return true;
}

bool RunBackupAction::source_looks_unmounted(const ItemPtr& src, bool target_has_items) {
  if (!backup_job_.propagate_deletes || !target_has_items) return false;
  auto* folder = dynamic_cast<fsmap::BackupSourceItem*>(src.get());
  if (!folder || !folder->node_exact() || folder->node()->rule() != folder->rule()) return false;
  try {
    if (!folder->item()->items().empty()) return false;
  } catch (const vesk::IOError&) {
    return false;  // listed a moment ago; what failed now is not an empty folder
  }
  const std::string note = vesk::format(
      "Source folder %s is empty, but its backup %s is not (is a disk not mounted?). Local "
      "deletions are not carried over. Keeping target intact.",
      folder->item()->path(), src->path());
  log().warning("%s", note);
  // Held back like deletions beyond the job's limit: the run is not a success, so that job mode
  // fails and the user hears of it.
  plan_->process().hold_back(note);
  return true;
}

ItemPtr RunBackupAction::stored_item(const std::string& path) {
  try {
    return target_.fs->lookup(path);
  } catch (const vesk::NotFoundError&) {
    return nullptr;
  }
}

vesk::fs::FileRef RunBackupAction::target_ref(const std::string& path) const {
  return vesk::fs::FileRef(target_.fs, path);
}

void RunBackupAction::skip_file(const ItemBase& src, const std::exception_ptr& error) {
  const std::string reason = error_text(error);
  log().error(reason);
  plan_->process().skip(local_path(src), reason);
}

}  // namespace backup_logic
