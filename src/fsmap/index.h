// The target-path index of a backup job: a tree keyed by the segments of the rules' target paths.
// A node on which a rule's target path ends holds that rule; the other nodes are the way from the
// root to the targets. The source tree and the target index of a job both consult it to tell
// which rule is in force at a target path and which virtual folders lead to other rules' targets.
//
//   rules /H/home/bob (source /home/bob/) and /H/home/bob/Music (source /data/music/):
//   "/" -> "/H/" -> "/H/home/" -> "/H/home/bob/" [rule 1] -> "/H/home/bob/Music/" [rule 2]
//
// Segments compare exactly (case-sensitive), like names in the target store.
//
// Ownership and threads: the Index owns its nodes and its copies of the rules (shared with the
// items that carry a rule). It is built by index_rule() before anyone reads it and never changes
// afterwards; from then on any number of threads may read it. It can't be copied or moved: nodes
// point back to it. Hold it by shared_ptr (the source tree and the target index share one).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fsmap/rules.h"
#include "vesk/fs/base.h"
#include "vesk/fs/fileref.h"

namespace fsmap {

using RulePtr = std::shared_ptr<const RuleRecord>;
class Index;

class IndexNode {
 public:
  // Made by the Index only; public for make_unique.
  IndexNode(const Index& index, std::string path);
  IndexNode(const IndexNode&) = delete;
  IndexNode& operator=(const IndexNode&) = delete;

  const Index& index() const { return *index_; }
  // The target path of the node: "/" for the root, otherwise ending with "/".
  const std::string& path() const { return path_; }
  // The rule whose target path ends here, or null.
  const RulePtr& rule() const { return rule_; }
  // The local-disk reference of the rule's source_path (set with the rule).
  const std::optional<vesk::fs::FileRef>& ref() const { return ref_; }
  // Segment -> child node.
  const std::map<std::string, std::unique_ptr<IndexNode>>& subitems() const { return subitems_; }
  // The child node of that exact segment, or null.
  const IndexNode* find(const std::string& segment) const;

 private:
  friend class Index;
  // The child node of `segment`, made when missing.
  IndexNode& child(const std::string& segment);

  const Index* index_;
  std::string path_;
  RulePtr rule_;
  std::optional<vesk::fs::FileRef> ref_;
  std::map<std::string, std::unique_ptr<IndexNode>> subitems_;
};

// What a query found: the last node reached and whether every segment matched.
struct IndexQuery {
  const IndexNode* node;
  bool exact;
};

class Index {
 public:
  // Rules' source references are made in `localfs`, the local disk.
  explicit Index(vesk::fs::FsPtr localfs);
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Splits the rule's target_path with `target_fs`'s path splitting, walks (and makes) the nodes
  // and sets the rule on the last one. ConsistencyError "Duplicate rule targets: %s, %s" (the
  // rule already there, the new rule) when that node has a rule; ValueError when the target path
  // can't be split or the local disk refuses the source path. Nothing changes on failure. Not
  // for use once the index is shared.
  void index_rule(const RuleRecord& rule, const vesk::fs::FilesystemBase& target_fs);

  // Walks the segments from the root: at the first segment without a child node, the node
  // reached so far (not exact); when all segments match, the final node (exact).
  IndexQuery query(const std::vector<std::string>& segments) const;
  // The same over the segments of a reference's or an item's path.
  IndexQuery query(const vesk::fs::FileRef& ref) const;
  IndexQuery query(const vesk::fs::ItemBase& item) const;

  const IndexNode& root() const { return *root_; }
  const vesk::fs::FsPtr& localfs() const { return localfs_; }

 private:
  vesk::fs::FsPtr localfs_;
  std::unique_ptr<IndexNode> root_;
};

}  // namespace fsmap
