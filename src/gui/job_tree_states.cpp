#include "gui/job_tree_states.h"

#include <algorithm>
#include <cctype>

#include "fsmap/default_target.h"
#include "fsmap/masks.h"
#include "vesk/errors.h"
#include "vesk/fs/disk_posix.h"

namespace gui {

namespace {

std::vector<std::string> local_segments(const std::string& path) {
  return vesk::fs::localfs()->split_path(path);
}

// An include rule seen from a folder at or below its source: the folder is left out when the
// folder itself, or a folder between it and the rule's source, has an excluded name.
FolderState mask_check(const fsmap::RuleRecord& rule, const std::vector<std::string>& folder) {
  // The rule sits on an ancestor node of the folder (the index gave it), so the folder's segments
  // beyond the rule's are its path relative to the rule's source. Matching ignores case, which
  // stands for upper-casing both sides.
  const std::size_t depth = local_segments(rule.source_path).size();
  for (std::size_t i = depth; i < folder.size(); ++i) {
    const std::string& name = folder[i];
    if (name.empty()) continue;
    if (fsmap::global_exclude().match_name(name) ||
        fsmap::exclude_mask_match(name, rule.exclude_masks)) {
      return i + 1 == folder.size() ? FolderState::kExcludedByMatch : FolderState::kDoesntApply;
    }
  }
  return FolderState::kIncluded;
}

std::string strip_blanks(const std::string& text) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), blank);
  auto end = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  return begin < end ? std::string(begin, end) : std::string();
}

}  // namespace

const std::array<FolderStateLook, kFolderStateCount>& folder_state_looks() {
  static const std::array<FolderStateLook, kFolderStateCount> looks{{
      {FolderState::kDoesntApply, "backup_tree_empty", "Not included"},
      {FolderState::kHasChildWithARule, "backup_tree_partial", "Has included child"},
      {FolderState::kIncludedExplicitly, "backup_tree_check", "Included explicitly"},
      {FolderState::kIncluded, "backup_tree_check_passive", "Included via parent"},
      {FolderState::kExcludedExplicitly, "backup_tree_cross", "Excluded explicitly"},
      {FolderState::kExcludedByMatch, "backup_tree_cross_passive", "Excluded by rule"},
  }};
  return looks;
}

bool is_unc_path(const std::string& path) {
  return path.starts_with("\\\\");
}

fsmap::RulesIndex tree_index(const fsmap::JobRecord& job) {
  // RulesIndex::for_job leaves out what the local disk refuses, and a UNC path is refused here
  // (it is not absolute); the record is filtered anyway so that this holds wherever it runs.
  fsmap::JobRecord shown = job;
  std::erase_if(shown.include_folders,
                [](const fsmap::RuleRecord& rule) { return is_unc_path(rule.source_path); });
  std::erase_if(shown.exclude_folders, is_unc_path);
  return fsmap::RulesIndex::for_job(shown);
}

FolderState decide(const fsmap::RulesIndex& index, const std::string& folder_path) {
  const std::vector<std::string> segments = local_segments(folder_path);
  const fsmap::RulesIndex::Query found = index.query(segments);
  const bool own = found.exact && found.node->rule_exact();
  if (const fsmap::EditorRulePtr& rule = found.node->rule()) {
    if (rule->include) {
      return own ? FolderState::kIncludedExplicitly : mask_check(rule->rule, segments);
    }
    if (own) return FolderState::kExcludedExplicitly;
  }
  if (found.exact && found.node->has_child_rule()) return FolderState::kHasChildWithARule;
  return FolderState::kDoesntApply;
}

void apply_click(fsmap::JobRecord& job, const std::string& folder_path, FolderState before) {
  switch (before) {
    case FolderState::kDoesntApply:
    case FolderState::kHasChildWithARule:
    case FolderState::kExcludedByMatch:
      job.include_folders.push_back(fsmap::new_rule(folder_path));
      return;
    case FolderState::kIncludedExplicitly: {
      auto& rules = job.include_folders;
      auto it = std::find_if(rules.begin(), rules.end(), [&](const fsmap::RuleRecord& rule) {
        return rule.source_path == folder_path;
      });
      if (it == rules.end()) throw vesk::ValueError("Rule not found");
      rules.erase(it);
      return;
    }
    case FolderState::kExcludedExplicitly: {
      auto& paths = job.exclude_folders;
      auto it = std::find(paths.begin(), paths.end(), folder_path);
      // The stored exclusion is a different text for the same folder (typed by hand).
      if (it == paths.end()) throw vesk::ValueError("Excluded path not found: " + folder_path);
      paths.erase(it);
      return;
    }
    case FolderState::kIncluded:
      job.exclude_folders.push_back(folder_path);
      return;
  }
}

std::vector<std::string> parse_masks(const std::string& text) {
  std::vector<std::string> masks;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(';', start);
    std::string mask = strip_blanks(text.substr(start, end - start));
    std::transform(mask.begin(), mask.end(), mask.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    masks.push_back(std::move(mask));
    if (end == std::string::npos) return masks;
    start = end + 1;
  }
}

std::string join_masks(const std::vector<std::string>& masks) {
  std::string joined;
  for (std::size_t i = 0; i < masks.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += masks[i];
  }
  return joined;
}

}  // namespace gui
