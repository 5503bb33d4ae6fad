// The source tree of a backup job: a read-only file system whose paths are TARGET paths and whose
// files are LOCAL files. The backup run walks it next to the target index (target.h) and copies
// a source item to the same path in the target store, so mapping a local file to its place in
// the store needs no separate step: a local file at source_path + "x/y.txt" appears at
// target_path + "/x/y.txt", names keeping their local case.
//
// Items:
// - NonRuleFolder: a virtual folder on the way to one or more rule targets (so is the root "/",
//   unless a rule targets "/" itself); its children come from the target-path index.
// - BackupSourceItem: a local file or folder inside a rule, with the rule in force. Kind, size,
//   time and reading are the local item's; nothing can be written through the source tree.
// - MissingFolder: a rule whose local source folder can't be found (or isn't a folder); listing
//   it raises IOError "Source folder is missing: %s" (the local path), which the backup run
//   treats as a failed listing of that one folder.
//
// Listing a rule's folder: every local child is produced unless its name is in the global
// exclusion list, its local path is one of the job's exclude_folders (exact text), or its name
// matches the rule's exclude_masks. A child that lies where the index has a node is special:
// - the node holds another rule: that rule takes the child over, whose local path must then be
//   the rule's source folder (exact comparison: local names are case-sensitive here, so /a/B/ and
//   /a/b/ are different folders); otherwise ConsistencyError "Rule targets location covered by
//   another include: %s, covered by %s; path=%r" (rule_repr of the node's rule and of the
//   current rule, the node's path);
// - the node is a virtual folder and the child a file: ConsistencyError "File masks virtual
//   folder requred by another include rule: %s %r" (the local item's repr(), the node's path).
// Index children that the local listing didn't produce are added at the end, so a local folder
// excluded above still shows the way to another rule's target (holding only that way).
//
// A rule's own source folder may be a symbolic link to a folder (a linked ~/Documents is common):
// it is followed. Links met inside the tree, FIFOs and the like are whatever the local file system
// shows: it leaves out every link, to a file or to a folder, so a walk never leaves a rule's
// folder. What the local listing behind a BackupSourceItem folder left out, and why, is its
// left_out() right after its items(): the disk's own list (vesk/fs/disk_posix.h) without the
// names the rules leave out anyway.
//
// Threads: the tree holds no mutable state (items are made on each listing), so it may be used
// from several threads as far as the local file system may. Items refer to the tree without
// owning it (keep the SourceFilesystem alive while you use them).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fsmap/index.h"
#include "fsmap/rules.h"
#include "vesk/fs/base.h"
#include "vesk/fs/disk_posix.h"
#include "vesk/fs/fileref.h"

namespace fsmap {

using ExcludeFolders = std::set<std::string>;

// The item of `items` named exactly `name` (names are case-sensitive, as on the local disk);
// NotFoundError carrying the name otherwise.
vesk::fs::ItemPtr child_by_name(const std::vector<vesk::fs::ItemPtr>& items,
                                const std::string& name);

class SourceFilesystem : public vesk::fs::FilesystemBase {
 public:
  // `fs` is the local file system; `target_fs` only splits the target paths. Indexes the rules in
  // list order (ConsistencyError "Duplicate rule targets: ..." for a second rule on one target,
  // ValueError for a target path that can't be split or a source path the local disk refuses).
  static std::shared_ptr<SourceFilesystem> create(vesk::fs::FsPtr fs,
                                                  const vesk::fs::FilesystemBase& target_fs,
                                                  const std::vector<RuleRecord>& include_rules,
                                                  const std::vector<std::string>& exclude_folders);
  // The same from a job record's include_folders and exclude_folders.
  static std::shared_ptr<SourceFilesystem> create(vesk::fs::FsPtr fs,
                                                  const vesk::fs::FilesystemBase& target_fs,
                                                  const JobRecord& job);

  // Use create(); public for make_shared.
  SourceFilesystem(vesk::fs::FsPtr fs, std::shared_ptr<const Index> index,
                   std::shared_ptr<const ExcludeFolders> exclude_folders);

  // A NonRuleFolder for "/"; when a rule targets "/" itself, that rule's folder instead (so
  // such a rule backs its folder up rather than nothing).
  vesk::fs::ItemPtr root() override;
  const vesk::fs::FsPtr& localfs() const { return fs_; }
  const std::shared_ptr<const Index>& index() const { return index_; }
  const std::shared_ptr<const ExcludeFolders>& exclude_folders() const { return exclude_folders_; }
  std::string repr() const override { return "<SourceFilesystem()>"; }

 private:
  vesk::fs::FsPtr fs_;
  std::shared_ptr<const Index> index_;
  std::shared_ptr<const ExcludeFolders> exclude_folders_;
  vesk::fs::ItemPtr root_;
};

// What the source items share: the index lookup of their path.
class SourceItemBase : public vesk::fs::ItemBase {
 public:
  // The deepest index node on the way to this item's path, and whether it sits exactly there.
  const IndexNode* node() const { return query().node; }
  bool node_exact() const { return query().exact; }

  // child_by_name over items().
  vesk::fs::ItemPtr child(const std::string& name) override;

 protected:
  SourceItemBase(const std::shared_ptr<SourceFilesystem>& fs, std::string path);
  std::shared_ptr<SourceFilesystem> source_fs() const;
  IndexQuery query() const;
};

class NonRuleFolder : public SourceItemBase {
 public:
  NonRuleFolder(const std::shared_ptr<SourceFilesystem>& fs, std::string path);

  bool is_folder() const override { return true; }
  // A NonRuleFolder for each child node without a rule; each rule's folder for a node with one.
  std::vector<vesk::fs::ItemPtr> items() override;

 protected:
  const char* class_name() const override { return "NonRuleFolder"; }
};

class BackupSourceItem : public SourceItemBase {
 public:
  // `path` is the target path; `item` the local file or folder; `rule` the rule in force.
  BackupSourceItem(const std::shared_ptr<SourceFilesystem>& fs, std::string path,
                   vesk::fs::ItemPtr item, RulePtr rule);

  const vesk::fs::ItemPtr& item() const { return item_; }
  const RulePtr& rule() const { return rule_; }

  bool is_folder() const override { return item_->is_folder(); }
  std::int64_t size() override { return item_->size(); }
  vesk::tz::DateTime modified() override { return item_->modified(); }
  vesk::fs::StreamPtr open_read(const vesk::fs::OpenOptions& o = {}) override {
    return item_->open_read(o);
  }
  void refresh() override { item_->refresh(); }
  // Folders: the local listing under the rules (see the top of this file). The local listing's
  // errors propagate; so do the two consistency errors.
  std::vector<vesk::fs::ItemPtr> items() override;
  // What the local listing of the last items() call left out on purpose (links, special files;
  // see the local disk), except the names the rules leave out anyway. Empty for a file.
  std::vector<vesk::fs::LeftOut> left_out() const;

 protected:
  const char* class_name() const override { return "BackupSourceItem"; }

 private:
  // The source item for one local child, or null when the child is left out.
  vesk::fs::ItemPtr list_child(const std::shared_ptr<SourceFilesystem>& fs, const IndexNode* here,
                               const vesk::fs::ItemPtr& child, const std::string& name);

  vesk::fs::ItemPtr item_;
  RulePtr rule_;
};

class MissingFolder : public SourceItemBase {
 public:
  MissingFolder(const std::shared_ptr<SourceFilesystem>& fs, std::string path,
                vesk::fs::FileRef item);

  // The local reference of the rule's source_path.
  const vesk::fs::FileRef& item() const { return item_; }
  bool is_folder() const override { return true; }
  // IOError "Source folder is missing: %s" (the local path).
  std::vector<vesk::fs::ItemPtr> items() override;

 protected:
  const char* class_name() const override { return "MissingFolder"; }

 private:
  vesk::fs::FileRef item_;
};

}  // namespace fsmap
