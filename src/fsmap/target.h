// The target index of a backup job: the file-database view of the target (filedb/fsview.h)
// filtered by the job's rules, so that the backup run compares the source tree (source.h) only
// with stored items the job is responsible for. What is left out here is never compared and so
// never deleted: stored items outside every rule target, globally excluded names, stored copies
// of excluded folders and names matching a rule's masks.
//
// Which children of a folder take part:
// 1. When the folder sits exactly on an index node: a child whose name is a child node takes
//    part; any other child is left out when the node holds no rule.
// 2. A name in the global exclusion list is left out.
// 3. The child's local counterpart (its path relative to the rule's target, joined onto the
//    rule's source folder; a folder's ends with "/") is left out when it is one of the job's
//    exclude_folders (exact text).
// 4. A name matching the rule's exclude_masks is left out.
// The rule in force is the one of the deepest index node on the way to the folder.
//
// Consequence, kept on purpose: with nested targets (outer rule on /H/a, inner on /H/a/b/c), the
// stored folder /H/a/b/ sits exactly on a node without a rule, so there only "c" takes part;
// stored siblings of "c" that the outer rule backed up are never compared nor deleted here.
//
// Items are made on each listing over the view's items; the tree itself holds no mutable state.
// Safe for use from several threads as far as the file database is (filedb/api2.h). Items refer
// to the tree without owning it; their view items keep the file database alive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filedb/fsview.h"
#include "fsmap/index.h"
#include "fsmap/source.h"
#include "vesk/fs/base.h"

namespace fsmap {

class TargetFilesystem : public vesk::fs::FilesystemBase {
 public:
  // Over the view `fs` of the target's database folder, with the index and the excluded folders
  // of `sourcefs`.
  static std::shared_ptr<TargetFilesystem> create(
      std::shared_ptr<filedb::fsview::FileDbFilesystem> fs, const SourceFilesystem& sourcefs);

  // Use create(); public for make_shared.
  TargetFilesystem(std::shared_ptr<filedb::fsview::FileDbFilesystem> fs,
                   std::shared_ptr<const Index> index,
                   std::shared_ptr<const ExcludeFolders> exclude_folders);

  // An IndexFolder over the view's root.
  vesk::fs::ItemPtr root() override;
  const std::shared_ptr<filedb::fsview::FileDbFilesystem>& view() const { return fs_; }
  const std::shared_ptr<const Index>& index() const { return index_; }
  const std::shared_ptr<const ExcludeFolders>& exclude_folders() const { return exclude_folders_; }
  std::string repr() const override;

 private:
  std::shared_ptr<filedb::fsview::FileDbFilesystem> fs_;
  std::shared_ptr<const Index> index_;
  std::shared_ptr<const ExcludeFolders> exclude_folders_;
};

// A database folder that takes part.
class IndexFolder : public vesk::fs::FolderBase {
 public:
  IndexFolder(const std::shared_ptr<TargetFilesystem>& fs,
              std::shared_ptr<filedb::fsview::FileDbFolder> item);

  const std::shared_ptr<filedb::fsview::FileDbFolder>& item() const { return item_; }
  // The deepest index node on the way to this folder, and whether it sits exactly there.
  const IndexNode* node() const { return query().node; }
  bool node_exact() const { return query().exact; }

  // The children that take part (see the top of this file): IndexFolder and TargetFile items.
  // The records of the child folders are read in the background from here on (a walk lists them
  // next).
  std::vector<vesk::fs::ItemPtr> items() override;
  // child_by_name over items().
  vesk::fs::ItemPtr child(const std::string& name) override;

 protected:
  const char* class_name() const override { return "IndexFolder"; }

 private:
  IndexQuery query() const;
  std::shared_ptr<TargetFilesystem> target_fs() const;
  // Whether a child that is not a child node of the folder's node takes part (steps 2 to 4).
  bool takes_part(const TargetFilesystem& fs, const IndexNode& rule_node,
                  const vesk::fs::ItemBase& child) const;

  std::shared_ptr<filedb::fsview::FileDbFolder> item_;
};

// A database file that takes part.
class TargetFile : public vesk::fs::FileBase {
 public:
  TargetFile(const std::shared_ptr<TargetFilesystem>& fs,
             std::shared_ptr<filedb::fsview::DbFile> item);

  const std::shared_ptr<filedb::fsview::DbFile>& item() const { return item_; }
  // The record with the stored size and legacy hash.
  const filedb::DbFilePtr& dbfile() const { return item_->dbfile(); }

 protected:
  const char* class_name() const override { return "TargetFile"; }

 private:
  std::shared_ptr<filedb::fsview::DbFile> item_;
};

}  // namespace fsmap
