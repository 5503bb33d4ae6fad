/*
 * Presents the stored tree of a job with whatever its rules don't cover left out, deciding afresh
 * on each listing. Listing a folder looks up that folder's own path in the rules index, judges the
 * stored children one by one and wraps those that take part, so a walk descends only through
 * folders that passed. The index and the excluded folders are shared with the source tree, which
 * keeps both sides on the same rules.
 */
#include "fsmap/target.h"

#include "fsmap/masks.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace fsmap {

using vesk::fs::ItemPtr;

// ---- TargetFilesystem ----

std::shared_ptr<TargetFilesystem> TargetFilesystem::create(
    std::shared_ptr<filedb::fsview::FileDbFilesystem> fs, const SourceFilesystem& sourcefs) {
  if (!fs) throw vesk::ValueError("The target index needs the file database view");
  return std::make_shared<TargetFilesystem>(std::move(fs), sourcefs.index(),
                                            sourcefs.exclude_folders());
}

TargetFilesystem::TargetFilesystem(std::shared_ptr<filedb::fsview::FileDbFilesystem> fs,
                                   std::shared_ptr<const Index> index,
                                   std::shared_ptr<const ExcludeFolders> exclude_folders)
    : fs_(std::move(fs)), index_(std::move(index)), exclude_folders_(std::move(exclude_folders)) {}

ItemPtr TargetFilesystem::root() {
  auto self = std::static_pointer_cast<TargetFilesystem>(shared_from_this());
  return std::make_shared<IndexFolder>(
      self, std::static_pointer_cast<filedb::fsview::FileDbFolder>(fs_->root()));
}

std::string TargetFilesystem::repr() const {
  return vesk::format("<TargetFilesystem(%s)>", fs_->repr());
}

// ---- IndexFolder ----

IndexFolder::IndexFolder(const std::shared_ptr<TargetFilesystem>& fs,
                         std::shared_ptr<filedb::fsview::FileDbFolder> item)
    : FolderBase(fs, item->path()), item_(std::move(item)) {}

std::shared_ptr<TargetFilesystem> IndexFolder::target_fs() const {
  return std::static_pointer_cast<TargetFilesystem>(fs());
}

IndexQuery IndexFolder::query() const {
  return target_fs()->index()->query(*this);
}

std::vector<ItemPtr> IndexFolder::items() {
  const std::shared_ptr<TargetFilesystem> fs = target_fs();
  const IndexQuery here = query();
  std::vector<ItemPtr> out;
  for (const ItemPtr& child : item_->items()) {
    const std::string name = child->basename();
    bool part;
    // Child nodes are tested first, so a stored item on the way to a rule's target takes part even
    // when its name matches a mask or the global exclusion list. When the lookup isn't exact, the
    // folder lies below the deepest node found, and that node's rule decides.
    if (here.exact && here.node->find(name)) {
      part = true;
    } else if (!here.node->rule()) {
      // Outside every rule target (or on the way to one): stored items there are the business
      // of no rule of this job.
      part = false;
    } else {
      part = takes_part(*fs, *here.node, *child);
    }
    if (!part) continue;
    if (child->is_folder()) {
      // The cast isn't checked at run time: it relies on the view giving a FileDbFolder for a
      // folder and a DbFile for anything else.
      auto folder = std::static_pointer_cast<filedb::fsview::FileDbFolder>(child);
      folder->dbfolder()->load_soon();  // a walk lists it next
      out.push_back(std::make_shared<IndexFolder>(fs, std::move(folder)));
    } else {
      out.push_back(std::make_shared<TargetFile>(
          fs, std::static_pointer_cast<filedb::fsview::DbFile>(child)));
    }
  }
  return out;
}

// Needs a node that holds a rule, since rule() is dereferenced; items() tests for one before it
// calls.
bool IndexFolder::takes_part(const TargetFilesystem& fs, const IndexNode& rule_node,
                             const vesk::fs::ItemBase& child) const {
  const std::string name = child.basename();
  if (global_exclude().match_name(name)) return false;
  // The child's path starts with the node's path: the node is an ancestor of this folder.
  const std::string relative = child.path().substr(rule_node.path().size());
  // With a rule from /home/u/a/ to /H/a/, the stored folder /H/a/x/ gives the relative path "x/"
  // and the local path /home/u/a/x/, which must equal an excluded entry to the last character,
  // final slash included.
  if (fs.exclude_folders()->contains(rule_node.ref()->path_as_dir() + relative)) return false;
  return !exclude_mask_match(name, rule_node.rule()->exclude_masks);
}

ItemPtr IndexFolder::child(const std::string& name) {
  return child_by_name(items(), name);
}

// ---- TargetFile ----

TargetFile::TargetFile(const std::shared_ptr<TargetFilesystem>& fs,
                       std::shared_ptr<filedb::fsview::DbFile> item)
    : FileBase(fs, item->path()), item_(std::move(item)) {}

}  // namespace fsmap
