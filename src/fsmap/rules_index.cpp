/*
 * Keeps a tree of local path segments in which a node carries the rule in force there, either its
 * own or one passed down from above. for_job() feeds the included and then the excluded folders to
 * index_rule(), which makes the nodes and sets the rule on the last one. query() stops at the
 * deepest node it can reach, so an inexact answer still carries the rule in force at that node.
 */
#include "fsmap/rules_index.h"

#include "vesk/errors.h"
#include "vesk/fs/disk_posix.h"

namespace fsmap {

// ---- RulesIndex::Node ----

RulesIndex::Node::Node(Node* parent, EditorRulePtr inherited)
    : parent_(parent), rule_(std::move(inherited)) {}

const RulesIndex::Node* RulesIndex::Node::find(const std::string& segment) const {
  auto it = subitems_.find(segment);
  return it == subitems_.end() ? nullptr : it->second.get();
}

RulesIndex::Node& RulesIndex::Node::child(const std::string& segment) {
  std::unique_ptr<Node>& slot = subitems_[segment];
  // A new node starts with its parent's current rule; a rule set higher up later reaches it
  // through inherit().
  if (!slot) slot = std::make_unique<Node>(this, rule_);
  return *slot;
}

void RulesIndex::Node::set_rule(EditorRulePtr rule) {
  rule_ = std::move(rule);
  rule_exact_ = true;
  // Stops at the first ancestor already marked, since marking runs up to the root and those above
  // it are marked too.
  for (Node* up = parent_; up && !up->has_child_rule_; up = up->parent_) up->has_child_rule_ = true;
  for (const auto& [segment, child] : subitems_) child->inherit(rule_);
}

void RulesIndex::Node::inherit(const EditorRulePtr& rule) {
  // A node with its own rule shields its subtree. With a rule on /a/b, setting one on /a changes
  // an existing /a/c but neither /a/b nor /a/b/d.
  if (rule_exact_) return;
  rule_ = rule;
  for (const auto& [segment, child] : subitems_) child->inherit(rule);
}

// ---- RulesIndex ----

RulesIndex::RulesIndex() : root_(std::make_unique<Node>(nullptr, nullptr)) {}

RulesIndex RulesIndex::for_job(const JobRecord& job) {
  const auto& disk = vesk::fs::localfs();
  RulesIndex index;
  auto add = [&](const std::string& local_path, EditorRule rule) {
    std::vector<std::string> segments;
    try {
      segments = disk->split_path(local_path);
    } catch (const vesk::ValueError&) {
      return;  // names no local folder
    }
    index.index_rule(segments, std::make_shared<const EditorRule>(std::move(rule)));
  };
  for (const RuleRecord& rule : job.include_folders) add(rule.source_path, {true, rule, {}});
  // Added second on purpose of order: set_rule() replaces what a node holds, so a folder in both
  // lists ends up with its exclude entry.
  for (const std::string& path : job.exclude_folders) add(path, {false, {}, path});
  return index;
}

void RulesIndex::index_rule(const std::vector<std::string>& path, EditorRulePtr rule) {
  Node* node = root_.get();
  for (const std::string& segment : path) node = &node->child(segment);
  node->set_rule(std::move(rule));
}

void RulesIndex::index_rule(const std::string& segment, EditorRulePtr rule) {
  index_rule(std::vector<std::string>{segment}, std::move(rule));
}

RulesIndex::Query RulesIndex::query(const std::vector<std::string>& segments) const {
  const Node* node = root_.get();
  for (const std::string& segment : segments) {
    const Node* next = node->find(segment);
    if (!next) return {node, false};
    node = next;
  }
  return {node, true};
}

RulesIndex::Query RulesIndex::query(const vesk::fs::FileRef& ref) const {
  return query(ref.path_segments());
}

}  // namespace fsmap
