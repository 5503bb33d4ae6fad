// Name masks of the backup rules and the names no job ever backs up.
//
// A mask is a shell-style wildcard matched against a whole name, ignoring case (both sides go
// through vesk::fs::fold_case, so non-ASCII letters fold too):
//   *       any run of characters, also none
//   ?       any one character (a character is a UTF-8 sequence; a stray byte counts as one)
//   [abc]   one character of the set; ranges such as [a-z] are allowed; "]" right after the
//           opening bracket (or after "[!") belongs to the set; "-" first or last is literal
//   [!abc]  one character not in the set
// An opening bracket without a closing one is an ordinary character, and so is every other
// character: there is no escape character (a backslash is a name character like any other; use
// [*], [?] or [[] for the wildcard characters themselves). A range whose ends are reversed
// matches nothing. An empty mask matches only the empty name.
//
// Matching takes time proportional to the product of the name's and the mask's lengths at most,
// whatever the mask (masks come from the user; no backtracking blow-up).
//
// Free functions and immutable objects: safe for concurrent use.
#pragma once

#include <string>
#include <vector>

#include "vesk/fs/base.h"

namespace fsmap {

namespace detail {
struct Token;
}

// Masks compiled once, for matching many names.
class MaskList {
 public:
  explicit MaskList(std::vector<std::string> masks);
  MaskList(const MaskList&);
  MaskList(MaskList&&) noexcept;
  MaskList& operator=(const MaskList&);
  MaskList& operator=(MaskList&&) noexcept;
  ~MaskList();

  // Whether `name` matches any of the masks.
  bool match(const std::string& name) const;
  const std::vector<std::string>& masks() const { return masks_; }

 private:
  std::vector<std::string> masks_;
  std::vector<std::vector<detail::Token>> compiled_;
};

// Whether `name` matches any of `masks`.
bool exclude_mask_match(const std::string& name, const std::vector<std::string>& masks);

// Names that are never backed up, at any depth below a rule's source folder, and whose stored
// copies never take part in a comparison. An entry is a mask as above (most are plain names).
class GlobalExclude {
 public:
  explicit GlobalExclude(std::vector<std::string> masks);

  // Whether the item's basename is one of the entries.
  bool match(const vesk::fs::ItemBase& item) const;
  bool match_name(const std::string& name) const;
  const std::vector<std::string>& masks() const { return masks_.masks(); }

 private:
  MaskList masks_;
};

// The list every job uses:
// - system folders of Windows-formatted volumes, which also turn up on disks mounted here:
//   "CONFIG.MSI", "RECYCLER", "$RECYCLE.BIN", "SYSTEM VOLUME INFORMATION", "MSOCACHE";
// - temporary folders and caches: "TEMP", "TMP", "TEMPORARY INTERNET FILES" and ".CACHE" (the
//   per-user cache folder of POSIX desktops, which browsers fill the way they fill "Temporary
//   Internet Files" elsewhere);
// - trash and recovery folders of POSIX volumes: ".TRASH", ".TRASH-*" (a volume's trash, one per
//   user id) and "LOST+FOUND" (what a file-system check recovered, readable by root only).
const GlobalExclude& global_exclude();

}  // namespace fsmap
