// The rows of the bucket browser's listing, without the toolkit: what each column shows and sorts
// by, the order a folder's items are listed in, and sorting by a column header.
//
// Sort keys per column:
//   Filename            folder (0, name lower-cased)    file (1, name lower-cased)
//   Size                folder ""                       file its size in bytes
//   Created / Uploaded  folder ""                       file its modification time
// Keys of the same kind compare by value (numbers as numbers, pairs element by element); when
// either key is text, both compare as text in the user's locale, so the empty keys of folders come
// before every file. Rows with equal keys keep the order they were added in when sorting
// ascending, and the reverse of it when sorting descending.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/fs/base.h"

namespace gui {

enum Column { kColumnName = 0, kColumnSize = 1, kColumnModified = 2, kColumnCount = 3 };

using SortKey = std::variant<std::string, double, std::pair<int, std::string>>;

struct ListingRow {
  vesk::fs::ItemPtr item;
  bool folder = false;
  std::string name;  // the basename
  std::string texts[kColumnCount];
  SortKey keys[kColumnCount];
  std::size_t added = 0;  // position in the order the rows were added
};

// A folder's items as rows, in listing order: folders first, then files, each group by path in
// code-point order. Reads sizes and times from the items (a store may answer them from its
// listing; an item whose size or time can't be read shows "?" or nothing). Runs off the GUI
// thread: it may wait for the store.
std::vector<ListingRow> make_rows(std::vector<vesk::fs::ItemPtr> items);

// Whether `a` sorts before `b` (ascending).
bool key_less(const SortKey& a, const SortKey& b);

// Sorts `rows` by `column`, ascending or descending, by the rules above.
void sort_rows(std::vector<ListingRow>& rows, Column column, bool ascending);

// The extension of a file name: the text after its last dot; empty without one.
std::string extension_of(const std::string& name);

}  // namespace gui
