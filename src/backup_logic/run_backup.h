// One run of a backup job: the job's source tree (fsmap/source.h) is walked next to the target
// index (fsmap/target.h), and the folder creations, uploads and deletions that bring the target in
// line with the local folders are planned; the transfer machinery (planning/transfer.h) then
// executes the plan.
//
//   auto action = RunBackupAction::create(job, target);   // the configured target stack
//   std::shared_ptr<planning::Transfer> transfer = action->run(front_end);
//   planning::TransferResult result = *transfer->wait();
//
// What counts as changed, for a local file with a record:
// - a size that differs from the recorded one;
// - otherwise, when the record remembers the local file (filedb/file_stat.h) with the very
//   identity the listing shows now (size, modification and change times to the nanosecond, inode,
//   device), the file is unchanged and is not even opened;
// - otherwise the file is opened and its legacy hash (filedb/legacy_hash.h) compared with the
//   recorded one; when they are equal the whole content is read and its SHA-256 compared with the
//   one remembered, which catches a same-size change between the samples. An equal digest, or
//   none remembered (a record from before the cache), leaves the file as it is now with the
//   record, so the next run need not open it. The identity is taken from the open file before
//   the content is read, so a change made while it is read shows on the next run.
// Modification times alone only matter for a file that the store holds without a record: a
// stored copy no older than the local file gets its record filled in from the local file instead
// of being uploaded again.
//
// Deletions (only with the job's propagate_deletes):
// - a name the target index holds and the source tree doesn't is deleted from the store;
// - a folder whose listing fails (a rule's missing source folder among them) keeps its target
//   intact, whatever is stored below it;
// - a rule's source folder that exists but is empty while its target holds items keeps its target
//   intact too, with a warning that is also the run's held-back note (the run ends incomplete):
//   that is what the mount point of a disk that is not mounted looks like, and carrying it over
//   would empty the backup;
// - where a name changed between file and folder, the stored item is deleted before the new one
//   is uploaded. Without propagate_deletes such a name is left alone with a warning: the file
//   database holds one item per name, so the stored item and the new one can't both be recorded;
// - the deletion limit (deletion_limit.h): deletions are gathered while the trees are compared and
//   planned only once the comparison is over, when the run knows them all. When the stored files
//   they would delete go beyond the job's limit, the run's ConfirmDeletions is asked, if it has
//   one; otherwise (or when it answers no) none is planned, a name that changed between file and
//   folder keeps its stored item as without propagate_deletes, the uploads go on, and the run
//   holds the deletions back with held_back_text() as its note (logged as a warning), so it ends
//   incomplete. Nothing is deleted before that decision: execution starts after planning.
//
// Names that are not valid UTF-8 or hold a control character (legal on the disk) can't be stored
// so that they can be listed and restored: such a file or folder is skipped with a warning that
// shows its name escaped ("caf\xe9.txt", "a\x0ab.txt").
//
// Everything is logged on "plan_backup"; files that can't be read while planning are logged at
// error level and skipped. Whatever the run leaves out is told to the transfer's process
// (PlanProcess::skip), so it shows in the progress and in the transfer's result: files that can't
// be read or stored, and every folder that could not be listed (a rule's missing source folder
// among them), since what lies below it was not backed up.
//
// Threads: run() may be called from any thread, once. prepare() and the process_ operations run
// on the transfer's worker thread and are not safe for concurrent use. The action must stay alive
// until the transfer has ended (run() sees to that).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backup_logic/deletion_limit.h"
#include "filedb/api2.h"
#include "filedb/file_stat.h"
#include "filedb/target_stack.h"
#include "fsmap/rules.h"
#include "fsmap/source.h"
#include "planning/plan.h"
#include "planning/transfer.h"
#include "vesk/fs/base.h"
#include "vesk/fs/fileref.h"
#include "vesk/log/log.h"

namespace backup_logic {

// The logger of the backup run.
const vesk::log::Logger& plan_backup_log();

class RunBackupAction : public std::enable_shared_from_this<RunBackupAction> {
  struct Private {};

 public:
  // Builds the job's source tree over the local disk, so that a job whose rules can't work
  // (ConsistencyError "Duplicate rule targets: ...", ValueError for a target path that can't be
  // split) fails here, before anything runs. `target` is the application's target stack
  // (ValueError when empty): uploads and lookups go through its top, the records compared with
  // are those of its hashing layer.
  static std::shared_ptr<RunBackupAction> create(fsmap::JobRecord backup_job,
                                                 filedb::TargetStack target);
  RunBackupAction(Private, fsmap::JobRecord backup_job, filedb::TargetStack target);
  ~RunBackupAction();
  RunBackupAction(const RunBackupAction&) = delete;
  RunBackupAction& operator=(const RunBackupAction&) = delete;

  const fsmap::JobRecord& backup_job() const { return backup_job_; }
  const filedb::TargetStack& target() const { return target_; }
  const std::shared_ptr<fsmap::SourceFilesystem>& srcfs() const { return srcfs_; }

  // Who is asked when the run's deletions go beyond the job's limit (see above); none by default.
  // Set before run().
  void set_confirm_deletions(ConfirmDeletions confirm) { confirm_ = std::move(confirm); }
  // Whether prepare() first brings the file database in line with listings of the target
  // (filedb/validate.h): after a run that did not end (a killed process), the database may lack
  // records of what that run stored, and a deletion would then never reach those objects. Set
  // before run().
  void set_check_records_first(bool check) { check_records_first_ = check; }

  // Starts the transfer titled "Backup job: <name>" with prepare() as its planner and returns at
  // once. The transfer keeps the action alive.
  std::shared_ptr<planning::Transfer> run(std::shared_ptr<planning::TransferFrontEnd> front_end,
                                          planning::TransferOptions options = {});

  // The planner: keeps `plan` (which must outlive the run), compares the source root with the
  // target index's root and schedules what differs, the deletions last, within the job's limit.
  // Errors other than those of single files and folders (a rule conflict met while listing, a
  // failing store) propagate and end the transfer.
  void prepare(planning::Plan& plan);

  // Plans one source folder against its target-index folder, or against nothing (a new folder,
  // which is created) when `target_idx` is null.
  void process_folder(const vesk::fs::ItemPtr& src, const vesk::fs::ItemPtr& target_idx);
  // Plans one file that the source tree and the target index both hold; `dbitem` is the record.
  void process_file(const vesk::fs::ItemPtr& src, const filedb::DbFilePtr& dbitem);
  // Logs "[<reason>] Will copy file: <path>" and schedules the upload of `src` to its path.
  void copy_file(const vesk::fs::ItemPtr& src, const std::string& reason);
  // With propagate_deletes, schedules the deletion of what the store holds at the path of `src`
  // (an item of the target index; recursively for a folder), and then places `replacement` (a
  // local item taking the name) when given. Until the deletions are settled both wait for that.
  // False when nothing is to be deleted there (the store holds nothing, or another kind).
  bool del_target(const vesk::fs::ItemPtr& src, const vesk::fs::ItemPtr& replacement = nullptr);

 private:
  // The source folder's children by name; false (with the warning that keeps the target intact)
  // when the folder can't be listed. With `report_left_out`, each entry the local listing left
  // out on purpose (a link, a special file) is logged at info level and counted.
  bool list_source(const vesk::fs::ItemPtr& src, std::map<std::string, vesk::fs::ItemPtr>& children,
                   bool report_left_out = true);
  // Whether the source item's name can be stored; otherwise it is skipped with a warning that
  // shows the name escaped.
  bool backed_up_name(const vesk::fs::ItemBase& src);
  void process_new_file(const vesk::fs::ItemPtr& src);
  void process_same(const vesk::fs::ItemPtr& src, const vesk::fs::ItemPtr& target,
                    bool deletes_allowed);
  // A name that is a file on one side and a folder on the other.
  void replace_kind(const vesk::fs::ItemPtr& src, const vesk::fs::ItemPtr& stored,
                    bool deletes_allowed);
  // Plans the local item that takes a name whose stored item went: a folder as new, a file as
  // a new upload.
  void place_replacement(const vesk::fs::ItemPtr& src);
  // The end of the comparison: counts what the gathered deletions would delete and plans them
  // within the job's limit (see the top of this file).
  void settle_deletions();
  // Whether the deletions of `count` may go ahead: within the limit, or confirmed.
  bool deletions_allowed(const DeletionCount& count);
  // Whether a new folder meets a stored file of its name that is not being deleted (then it is
  // left out with a warning).
  bool blocked_by_stored_file(const vesk::fs::ItemPtr& src);
  // The mass-deletion guard: whether `src` is a rule's source folder that is empty on the disk
  // while the target holds items for it.
  bool source_looks_unmounted(const vesk::fs::ItemPtr& src, bool target_has_items);
  // Records the local file's size and hash, and what it looks like, for the stored file of its
  // path.
  void fix_record(const vesk::fs::ItemPtr& src);
  // Opens the local file and compares its content with the record (legacy hash, then the whole
  // content's digest with `stat`'s); the reason to upload it, or null.
  const char* compare_content(const vesk::fs::ItemPtr& src, filedb::DbFile& dbitem,
                              const std::optional<filedb::FileStat>& stat);
  // The item the store holds at `path`, or null.
  vesk::fs::ItemPtr stored_item(const std::string& path);
  vesk::fs::FileRef target_ref(const std::string& path) const;
  // Logs the error and tells the process that `src` was left out.
  void skip_file(const vesk::fs::ItemBase& src, const std::exception_ptr& error);

  // A deletion gathered while the trees are compared.
  struct Deletion {
    vesk::fs::ItemPtr indexed;      // the target index's item (its files are counted); or null
    vesk::fs::ItemPtr stored;       // what the store holds there (deleted); or null
    vesk::fs::ItemPtr replacement;  // the local item taking the name, placed after; or null
  };

  const fsmap::JobRecord backup_job_;
  const filedb::TargetStack target_;
  const std::shared_ptr<fsmap::SourceFilesystem> srcfs_;
  ConfirmDeletions confirm_;
  bool check_records_first_ = false;
  planning::Plan* plan_ = nullptr;
  vesk::fs::ItemPtr index_root_;         // the target index's root, while planning
  std::vector<Deletion> deletions_;      // gathered until settled
  bool deletions_settled_ = false;       // from then on deletions are planned at once
  std::set<std::string> being_deleted_;  // stored paths scheduled (or gathered) for deletion
};

}  // namespace backup_logic
