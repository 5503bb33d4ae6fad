#include "fsmap/source.h"

#include "fsmap/masks.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace fsmap {

namespace {

using vesk::fs::ItemPtr;

// The folder of the rule on `node`: the rule's local source folder, or a MissingFolder when the
// local disk doesn't have it. `local` is the source folder when the caller already holds it.
ItemPtr rule_folder(const std::shared_ptr<SourceFilesystem>& fs, const IndexNode& node,
                    ItemPtr local = nullptr) {
  if (!local) {
    try {
      // The rule's own folder may be a link (a linked ~/Documents): it is followed.
      local = fs->localfs()->lookup_followed(node.ref()->path());
    } catch (const vesk::NotFoundError&) {
      return std::make_shared<MissingFolder>(fs, node.path(), *node.ref());
    }
  }
  // A rule's source is a folder; a file there can't be mapped onto the folder path of the node.
  if (local->is_file()) return std::make_shared<MissingFolder>(fs, node.path(), *node.ref());
  return std::make_shared<BackupSourceItem>(fs, node.path(), std::move(local), node.rule());
}

// Appends the items the index holds below `node` whose segments are not in `taken`.
void add_index_children(const std::shared_ptr<SourceFilesystem>& fs, const IndexNode& node,
                        const std::set<std::string>& taken, std::vector<ItemPtr>& out) {
  for (const auto& [segment, child] : node.subitems()) {
    if (taken.contains(segment)) continue;
    if (child->rule()) {
      out.push_back(rule_folder(fs, *child));
    } else {
      out.push_back(std::make_shared<NonRuleFolder>(fs, child->path()));
    }
  }
}

// Whether the local item is the place `ref` names. Exact: POSIX names are case-sensitive.
bool same_local_place(const vesk::fs::FileRef& ref, const vesk::fs::ItemBase& item) {
  return ref.fs() == item.fs() && ref.path_as_dir() == vesk::fs::fileref(item).path_as_dir();
}

}  // namespace

ItemPtr child_by_name(const std::vector<ItemPtr>& items, const std::string& name) {
  for (const ItemPtr& item : items) {
    if (item->basename() == name) return item;
  }
  throw vesk::NotFoundError(name);
}

// ---- SourceFilesystem ----

std::shared_ptr<SourceFilesystem> SourceFilesystem::create(
    vesk::fs::FsPtr fs, const vesk::fs::FilesystemBase& target_fs,
    const std::vector<RuleRecord>& include_rules, const std::vector<std::string>& exclude_folders) {
  auto index = std::make_shared<Index>(fs);
  for (const RuleRecord& rule : include_rules) index->index_rule(rule, target_fs);
  auto excluded =
      std::make_shared<const ExcludeFolders>(exclude_folders.begin(), exclude_folders.end());
  auto source =
      std::make_shared<SourceFilesystem>(std::move(fs), std::move(index), std::move(excluded));
  source->root_ = std::make_shared<NonRuleFolder>(source, source->path_to_root());
  return source;
}

std::shared_ptr<SourceFilesystem> SourceFilesystem::create(
    vesk::fs::FsPtr fs, const vesk::fs::FilesystemBase& target_fs, const JobRecord& job) {
  return create(std::move(fs), target_fs, job.include_folders, job.exclude_folders);
}

SourceFilesystem::SourceFilesystem(vesk::fs::FsPtr fs, std::shared_ptr<const Index> index,
                                   std::shared_ptr<const ExcludeFolders> exclude_folders)
    : fs_(std::move(fs)), index_(std::move(index)), exclude_folders_(std::move(exclude_folders)) {}

ItemPtr SourceFilesystem::root() {
  // A rule may target the root itself; then the root is that rule's folder, looked up afresh
  // like any rule folder met in a listing.
  if (index_->root().rule()) {
    return rule_folder(std::static_pointer_cast<SourceFilesystem>(shared_from_this()),
                       index_->root());
  }
  return root_;
}

// ---- SourceItemBase ----

SourceItemBase::SourceItemBase(const std::shared_ptr<SourceFilesystem>& fs, std::string path)
    : ItemBase(fs, std::move(path)) {}

std::shared_ptr<SourceFilesystem> SourceItemBase::source_fs() const {
  return std::static_pointer_cast<SourceFilesystem>(fs());
}

IndexQuery SourceItemBase::query() const {
  return source_fs()->index()->query(*this);
}

ItemPtr SourceItemBase::child(const std::string& name) {
  if (is_file()) not_implemented();
  return child_by_name(items(), name);
}

// ---- NonRuleFolder ----

NonRuleFolder::NonRuleFolder(const std::shared_ptr<SourceFilesystem>& fs, std::string path)
    : SourceItemBase(fs, std::move(path)) {}

std::vector<ItemPtr> NonRuleFolder::items() {
  std::vector<ItemPtr> out;
  const IndexQuery here = query();
  if (here.exact) add_index_children(source_fs(), *here.node, {}, out);
  return out;
}

// ---- BackupSourceItem ----

BackupSourceItem::BackupSourceItem(const std::shared_ptr<SourceFilesystem>& fs, std::string path,
                                   ItemPtr item, RulePtr rule)
    : SourceItemBase(fs, std::move(path)), item_(std::move(item)), rule_(std::move(rule)) {}

std::vector<ItemPtr> BackupSourceItem::items() {
  if (is_file()) not_implemented();
  const std::shared_ptr<SourceFilesystem> fs = source_fs();
  const IndexQuery query_result = query();
  // Below a folder that is not on an index node no node can follow: the segment that was
  // missing for the folder is missing for its children too.
  const IndexNode* here = query_result.exact ? query_result.node : nullptr;
  std::vector<ItemPtr> out;
  std::set<std::string> produced;
  for (const ItemPtr& child : item_->items()) {
    const std::string name = child->basename();
    if (ItemPtr produced_item = list_child(fs, here, child, name)) {
      out.push_back(std::move(produced_item));
      produced.insert(name);
    }
  }
  if (here) add_index_children(fs, *here, produced, out);
  return out;
}

ItemPtr BackupSourceItem::list_child(const std::shared_ptr<SourceFilesystem>& fs,
                                     const IndexNode* here, const ItemPtr& child,
                                     const std::string& name) {
  if (const IndexNode* at = here ? here->find(name) : nullptr) {
    if (at->rule()) {
      if (!same_local_place(*at->ref(), *child)) {
        throw vesk::ConsistencyError(vesk::format(
            "Rule targets location covered by another include: %s, covered by %s; path=%r",
            rule_repr(*at->rule()), rule_repr(*rule_), at->path()));
      }
      return rule_folder(fs, *at, child);
    }
    if (child->is_file()) {
      throw vesk::ConsistencyError(
          vesk::format("File masks virtual folder requred by another include rule: %s %r",
                       child->repr(), at->path()));
    }
  }
  if (global_exclude().match_name(name)) return nullptr;
  if (fs->exclude_folders()->contains(child->path())) return nullptr;
  if (exclude_mask_match(name, rule_->exclude_masks)) return nullptr;
  return std::make_shared<BackupSourceItem>(fs, path() + name + (child->is_folder() ? "/" : ""),
                                            child, rule_);
}

std::vector<vesk::fs::LeftOut> BackupSourceItem::left_out() const {
  std::vector<vesk::fs::LeftOut> out;
  if (is_file()) return out;
  const IndexQuery query_result = query();
  const IndexNode* here = query_result.exact ? query_result.node : nullptr;
  const ExcludeFolders& excluded = *source_fs()->exclude_folders();
  for (vesk::fs::LeftOut& entry : vesk::fs::left_out_of(*item_)) {
    const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
    // A rule's own source folder may be a link: the rule reaches it, nothing is left out.
    if (here && here->find(name)) continue;
    if (global_exclude().match_name(name) || exclude_mask_match(name, rule_->exclude_masks) ||
        excluded.contains(entry.path) || excluded.contains(entry.path + "/")) {
      continue;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// ---- MissingFolder ----

MissingFolder::MissingFolder(const std::shared_ptr<SourceFilesystem>& fs, std::string path,
                             vesk::fs::FileRef item)
    : SourceItemBase(fs, std::move(path)), item_(std::move(item)) {}

std::vector<ItemPtr> MissingFolder::items() {
  throw vesk::IOError(vesk::format("Source folder is missing: %s", item_.path()));
}

}  // namespace fsmap
