// What the job editor's folder tree shows for a local folder, and what a click on a folder's
// icon changes in the job record. No windows here: the tree (folder_tree.h) draws these states,
// and tests check them against rule sets without a display.
//
// Folder paths are local-disk paths as the tree's items carry them: absolute, ending with "/".
//
// Free functions over values passed in: safe for concurrent use on distinct records.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fsmap/rules.h"
#include "fsmap/rules_index.h"

namespace gui {

// In this fixed order, which is also the order of the tree's image list and of the legend.
enum class FolderState {
  kDoesntApply,
  kHasChildWithARule,
  kIncludedExplicitly,
  kIncluded,
  kExcludedExplicitly,
  kExcludedByMatch,
};
inline constexpr int kFolderStateCount = 6;

struct FolderStateLook {
  FolderState state;
  const char* icon;    // image name (gui/images.h)
  const char* legend;  // legend text
};

// The six states with their image and legend text, in the order above.
const std::array<FolderStateLook, kFolderStateCount>& folder_state_looks();

// The index the tree reads, rebuilt from the record after every change. Include rules whose
// source is a UNC path (starting with two backslashes) are not indexed, nor is anything the
// local disk refuses as a path.
fsmap::RulesIndex tree_index(const fsmap::JobRecord& job);

// Whether `path` is a UNC path, which the tree neither shows nor changes.
bool is_unc_path(const std::string& path);

// The state of the folder at `folder_path` under `index`.
FolderState decide(const fsmap::RulesIndex& index, const std::string& folder_path);

// Changes `job` as a click on the icon of the folder at `folder_path`, shown in state `before`,
// does: includes it, removes its include rule, removes its exclusion, or excludes it. A rule
// that should be removed but whose stored path is a different text fails with ValueError
// ("Rule not found" for an include rule) and leaves `job` unchanged.
void apply_click(fsmap::JobRecord& job, const std::string& folder_path, FolderState before);

// The masks field of the rule-edit dialog: split at ";", each part stripped of surrounding blanks
// and upper-cased; empty parts stay (an empty field gives one empty mask, which matches nothing
// but an empty name).
std::vector<std::string> parse_masks(const std::string& text);
// The masks as the tables and the masks field show them: joined with "; ".
std::string join_masks(const std::vector<std::string>& masks);

}  // namespace gui
