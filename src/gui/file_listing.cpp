/*
 * Shows rows_ as a table: the control itself holds only a row count and asks for the text and icon
 * of the cells it paints through the OnGetItem overrides. set_rows() and sort_by() change rows_
 * and then repaint. The control keeps the selection by row number, not by item, so both of them
 * clear it.
 */
#include "gui/file_listing.h"

#include <algorithm>

#include "vesk/utf8.h"

namespace gui {

FileListing::FileListing(wxWindow* parent)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxBORDER_NONE),
      images_(16, 16, true),
      icons_(images_) {
  SetImageList(&images_, wxIMAGE_LIST_SMALL);
  // This listing may be destroyed before the database is read, hence the weak reference. The
  // repaint asks for the icons again, which replaces the provisional ones.
  wxWeakRef<FileListing> self(this);
  when_desktop_types_ready([self] {
    if (self) self->Refresh();
  });
  AppendColumn("Filename", wxLIST_FORMAT_LEFT, 250);
  AppendColumn("Size", wxLIST_FORMAT_RIGHT, 90);
  AppendColumn("Created / Uploaded", wxLIST_FORMAT_LEFT, 150);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    // Put off until the control has handled the event itself, so that the widths read are the new
    // ones.
    CallAfter([this] { stretch_last_column(); });
  });
  Bind(wxEVT_LIST_COL_END_DRAG, [this](wxListEvent& event) {
    event.Skip();
    CallAfter([this] { stretch_last_column(); });
  });
  Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& event) {
    if (event.GetColumn() >= 0 && event.GetColumn() < kColumnCount) {
      sort_by(static_cast<Column>(event.GetColumn()));
    }
  });
}

void FileListing::set_rows(std::vector<ListingRow> rows) {
  rows_ = std::move(rows);
  Freeze();
  // Clearing the count first drops the selection and focus of the rows shown before.
  SetItemCount(0);
  SetItemCount(static_cast<long>(rows_.size()));
  Refresh();
  Thaw();
}

void FileListing::sort_by(Column column) {
  ascending_[column] = !ascending_[column];
  sort_rows(rows_, column, ascending_[column]);
  // Without this, a selected row 3 would stay selected while showing a different item. The index
  // -1 addresses all rows.
  SetItemState(-1, 0, wxLIST_STATE_SELECTED);
  Refresh();
}

std::vector<vesk::fs::ItemPtr> FileListing::selected_items() const {
  std::vector<vesk::fs::ItemPtr> items;
  for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
       row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    if (row < static_cast<long>(rows_.size())) items.push_back(rows_[row].item);
  }
  return items;
}

vesk::fs::ItemPtr FileListing::focused_item() const {
  long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
  if (row < 0 || row >= static_cast<long>(rows_.size())) return nullptr;
  // The focus can rest on a row that has been deselected, so focus alone doesn't count as a
  // choice.
  if (!(GetItemState(row, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)) return nullptr;
  return rows_[row].item;
}

wxString FileListing::OnGetItemText(long row, long column) const {
  if (row < 0 || row >= static_cast<long>(rows_.size()) || column < 0 || column >= kColumnCount) {
    return wxString();
  }
  // Names are keys from the bucket: a control character must not break the row.
  return wxString::FromUTF8(vesk::escape_control(rows_[row].texts[column]));
}

int FileListing::OnGetItemColumnImage(long row, long column) const {
  return column == kColumnName ? OnGetItemImage(row) : -1;
}

// Asked for the rows on the screen only: a file type's icon is looked up when a row of it shows.
int FileListing::OnGetItemImage(long row) const {
  if (row < 0 || row >= static_cast<long>(rows_.size())) return -1;
  const ListingRow& shown = rows_[row];
  return shown.folder ? icons_.folder() : icons_.file(shown.name);
}

void FileListing::stretch_last_column() {
  const int others = GetColumnWidth(kColumnName) + GetColumnWidth(kColumnSize);
  // With a client width of 600 and columns of 250 and 90, the last one gets 260. At 400 only 60
  // would be left, so it is held at 120 and the list scrolls sideways.
  const int width = GetClientSize().GetWidth() - others;
  SetColumnWidth(kColumnModified, std::max(width, 120));
}

}  // namespace gui
