// The bucket browser's listing: a report list with the columns "Filename", "Size" and
// "Created / Uploaded", 16x16 row icons, the last column stretched over the remaining width, and
// sorting by a click on a column header (each column remembers its direction; the first click
// sorts ascending). Virtual: a folder of 10,000 items costs what the visible rows cost.
#pragma once

#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include <memory>
#include <vector>

#include "gui/file_icons.h"
#include "gui/listing_rows.h"

namespace gui {

class FileListing : public wxListCtrl {
 public:
  explicit FileListing(wxWindow* parent);

  // Shows `rows` (in the order given) with nothing selected.
  void set_rows(std::vector<ListingRow> rows);
  const std::vector<ListingRow>& rows() const { return rows_; }

  // Sorts by `column` as a header click does (flipping that column's direction).
  void sort_by(Column column);

  // The items of the selected rows, in list order.
  std::vector<vesk::fs::ItemPtr> selected_items() const;
  // The item of the row that is both focused and selected, or null.
  vesk::fs::ItemPtr focused_item() const;

 private:
  wxString OnGetItemText(long row, long column) const override;
  int OnGetItemColumnImage(long row, long column) const override;
  int OnGetItemImage(long row) const override;
  void stretch_last_column();

  wxImageList images_;
  mutable FileIcons icons_;  // filled as rows show
  std::vector<ListingRow> rows_;
  bool ascending_[kColumnCount] = {false, false, false};  // flipped before each sort
};

}  // namespace gui
