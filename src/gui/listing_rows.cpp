/*
 * Turns a folder's items into rows whose texts and sort keys are both worked out up front, so that
 * sorting by a column does not go back to the items. make_rows sorts the items and numbers the
 * rows in that order; sort_rows compares keys through key_less and settles ties by that number,
 * which fixes the order although std::sort is not stable.
 */
#include "gui/listing_rows.h"

#include <algorithm>
#include <cstring>

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/base.h"
#include "vesk/humanize/humanize.h"

namespace gui {

namespace {

std::string key_text(const SortKey& key) {
  if (const auto* text = std::get_if<std::string>(&key)) return *text;
  if (const auto* number = std::get_if<double>(&key)) return vesk::format("%s", *number);
  const auto& pair = std::get<std::pair<int, std::string>>(key);
  return vesk::format("(%d, %s)", pair.first, pair.second);
}

}  // namespace

bool key_less(const SortKey& a, const SortKey& b) {
  if (a.index() == b.index()) {
    if (const auto* text = std::get_if<std::string>(&a)) {
      return std::strcoll(text->c_str(), std::get<std::string>(b).c_str()) < 0;
    }
    if (const auto* number = std::get_if<double>(&a)) return *number < std::get<double>(b);
    return std::get<std::pair<int, std::string>>(a) < std::get<std::pair<int, std::string>>(b);
  }
  // Keys of different kinds meet in the size and time columns: a folder's "" against a file's
  // number compares "" with the digits, and the empty text comes first.
  return std::strcoll(key_text(a).c_str(), key_text(b).c_str()) < 0;
}

std::vector<ListingRow> make_rows(std::vector<vesk::fs::ItemPtr> items) {
  std::sort(items.begin(), items.end(),
            [](const vesk::fs::ItemPtr& a, const vesk::fs::ItemPtr& b) { return *a < *b; });
  std::vector<ListingRow> rows;
  rows.reserve(items.size());
  for (vesk::fs::ItemPtr& item : items) {
    ListingRow row;
    row.folder = item->is_folder();
    row.name = item->basename();
    row.texts[kColumnName] = row.name;
    // The leading number outweighs the name: (0, "zoo") sorts before (1, "abc").
    row.keys[kColumnName] = std::make_pair(row.folder ? 0 : 1, vesk::fs::fold_case(row.name));
    row.keys[kColumnSize] = std::string();
    row.keys[kColumnModified] = std::string();
    if (!row.folder) {
      try {
        // If size() throws, the key stays empty, so the row sorts among the folders and not as a
        // file of size 0.
        std::int64_t size = item->size();
        row.texts[kColumnSize] = vesk::humanize::humanize_size(size);
        row.keys[kColumnSize] = static_cast<double>(size);
      } catch (const vesk::Error&) {
        row.texts[kColumnSize].assign(1, '?');  // not = "?": a GCC 12 false warning
      }
      try {
        vesk::tz::DateTime modified = item->modified();
        row.texts[kColumnModified] = vesk::humanize::humanize_datetime(modified);
        row.keys[kColumnModified] = modified.timestamp();
      } catch (const vesk::Error&) {
      }
    }
    row.item = std::move(item);
    row.added = rows.size();
    rows.push_back(std::move(row));
  }
  return rows;
}

void sort_rows(std::vector<ListingRow>& rows, Column column, bool ascending) {
  std::sort(rows.begin(), rows.end(), [column](const ListingRow& a, const ListingRow& b) {
    if (key_less(a.keys[column], b.keys[column])) return true;
    if (key_less(b.keys[column], a.keys[column])) return false;
    return a.added < b.added;
  });
  if (!ascending) std::reverse(rows.begin(), rows.end());
}

std::string extension_of(const std::string& name) {
  // "a.tar.gz" gives "gz", ".profile" gives "profile", and "name." gives an empty text just as
  // "name" does.
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace gui
