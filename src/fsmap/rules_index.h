// The rules index of the job editor: a tree keyed by LOCAL path segments that tells, for any local
// folder, which of the job's rules applies to it, whether the rule was set on that very folder,
// and whether some folder below has a rule of its own. The editor's folder tree draws its states
// from it and rebuilds it from the job record after every change.
//
// Setting a rule on a node stores it there (rule_exact), marks every ancestor has_child_rule, and
// hands the rule down to every descendant that has no rule of its own (stopping at those that
// do). A node made later takes its parent's rule at creation. A rule set later on the same node
// replaces the earlier one.
//
// Local segments compare exactly (local names are case-sensitive here).
//
// Ownership and threads: the index owns its nodes; rules are shared between the nodes they apply
// to. Not safe for concurrent use while rules are being indexed; reading only, from any threads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fsmap/rules.h"
#include "vesk/fs/fileref.h"

namespace fsmap {

// A rule as the editor indexes it: an include rule, or an excluded local folder.
struct EditorRule {
  bool include = false;
  RuleRecord rule;            // include rules
  std::string excluded_path;  // excluded folders: the local path as stored in exclude_folders
};
using EditorRulePtr = std::shared_ptr<const EditorRule>;

class RulesIndex {
 public:
  class Node {
   public:
    // Made by the index only; public for make_unique.
    Node(Node* parent, EditorRulePtr inherited);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Null for the root.
    const Node* parent() const { return parent_; }
    // The node's own rule, else the nearest ancestor's; null when none applies.
    const EditorRulePtr& rule() const { return rule_; }
    bool rule_exact() const { return rule_exact_; }
    bool has_child_rule() const { return has_child_rule_; }
    const std::map<std::string, std::unique_ptr<Node>>& subitems() const { return subitems_; }
    // The child of that exact segment, or null.
    const Node* find(const std::string& segment) const;

   private:
    friend class RulesIndex;
    Node& child(const std::string& segment);
    void set_rule(EditorRulePtr rule);
    void inherit(const EditorRulePtr& rule);

    Node* parent_;
    EditorRulePtr rule_;
    bool rule_exact_ = false;
    bool has_child_rule_ = false;
    std::map<std::string, std::unique_ptr<Node>> subitems_;
  };

  // What a query found: the last node reached and whether every segment matched.
  struct Query {
    const Node* node;
    bool exact;
  };

  RulesIndex();

  // The index the editor builds for `job`: each include rule at the segments of its source_path,
  // then each excluded folder at its segments. Paths the local disk refuses (not absolute, or
  // with empty, "." or ".." segments) name no local folder and are not indexed.
  static RulesIndex for_job(const JobRecord& job);

  // Sets `rule` on the node at `path` (local segments; none is the root), making missing nodes.
  void index_rule(const std::vector<std::string>& path, EditorRulePtr rule);
  // The same for a path of one segment.
  void index_rule(const std::string& segment, EditorRulePtr rule);

  // Walks the segments from the root: at the first segment without a child node, the node
  // reached so far (not exact); when all segments match, the final node (exact).
  Query query(const std::vector<std::string>& segments) const;
  // The same over the segments of a local reference.
  Query query(const vesk::fs::FileRef& ref) const;

  const Node& root() const { return *root_; }

 private:
  std::unique_ptr<Node> root_;
};

}  // namespace fsmap
