/*
 * Builds and searches a tree of target path segments. index_rule() checks the whole route with
 * query() first and only then makes nodes through child(), while queries walk the same tree
 * through find(), which makes nothing. A node is owned by its parent's map through a unique_ptr,
 * so its address stays the same as siblings are added.
 */
#include "fsmap/index.h"

#include "vesk/errors.h"
#include "vesk/format.h"

namespace fsmap {

IndexNode::IndexNode(const Index& index, std::string path)
    : index_(&index), path_(std::move(path)) {}

const IndexNode* IndexNode::find(const std::string& segment) const {
  auto it = subitems_.find(segment);
  return it == subitems_.end() ? nullptr : it->second.get();
}

IndexNode& IndexNode::child(const std::string& segment) {
  std::unique_ptr<IndexNode>& slot = subitems_[segment];
  if (!slot) slot = std::make_unique<IndexNode>(*index_, path_ + segment + "/");
  return *slot;
}

Index::Index(vesk::fs::FsPtr localfs)
    : localfs_(std::move(localfs)), root_(std::make_unique<IndexNode>(*this, "/")) {
  if (!localfs_) throw vesk::ValueError("The target-path index needs the local file system");
}

void Index::index_rule(const RuleRecord& rule, const vesk::fs::FilesystemBase& target_fs) {
  const std::vector<std::string> segments = target_fs.split_path(rule.target_path);
  // Made before the tree is touched, so a source path the local disk refuses throws while the
  // index is still unchanged.
  vesk::fs::FileRef ref(localfs_, rule.source_path);
  // An exact match without a rule is only a folder on the way to a deeper target and may still
  // take one, such as /H/home after /H/home/bob.
  if (IndexQuery found = query(segments); found.exact && found.node->rule_) {
    throw vesk::ConsistencyError(vesk::format("Duplicate rule targets: %s, %s",
                                              rule_repr(*found.node->rule_), rule_repr(rule)));
  }
  IndexNode* node = root_.get();
  for (const std::string& segment : segments) node = &node->child(segment);
  node->rule_ = std::make_shared<const RuleRecord>(rule);
  node->ref_ = std::move(ref);
}

IndexQuery Index::query(const std::vector<std::string>& segments) const {
  const IndexNode* node = root_.get();
  for (const std::string& segment : segments) {
    const IndexNode* next = node->find(segment);
    if (!next) return {node, false};
    node = next;
  }
  return {node, true};
}

IndexQuery Index::query(const vesk::fs::FileRef& ref) const {
  return query(ref.path_segments());
}

IndexQuery Index::query(const vesk::fs::ItemBase& item) const {
  return query(item.path_segments());
}

}  // namespace fsmap
