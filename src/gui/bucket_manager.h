// The bucket manager: a non-modal frame listing every bucket of the configured account, where the
// user creates buckets in a region, counts the objects and bytes of buckets and deletes buckets
// with their content. It uses the active credentials and changes no setting.
//
// Every request runs on a worker thread; the frame's controls change on the GUI thread only, when
// a request finishes or when a worker posts its progress (at most a few times a second). Several
// rows may list or delete at once; a row's busy count keeps two operations off one row. Errors of
// listings and deletions are not caught here: they reach the uncaught-error reporting.
#pragma once

#include <wx/frame.h>
#include <wx/listctrl.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/bucket_rows.h"
#include "gui/menus.h"
#include "vesk/async/co.h"

class wxButton;

namespace gui {

// The bucket table: a virtual report list over the manager's rows.
class BucketsTable : public wxListCtrl {
 public:
  explicit BucketsTable(wxWindow* parent);

  // Shows `rows` in their order, keeping the selection of rows still shown.
  void set_rows(std::vector<BucketRowPtr> rows);
  const std::vector<BucketRowPtr>& rows() const { return rows_; }
  // Redraws the row (after its cells changed); nothing when it is not shown.
  void refresh_row(const BucketRow& row);
  std::vector<BucketRowPtr> selected_rows() const;
  void select(const std::vector<BucketRowPtr>& rows);

  // Sorts as a click on the header of `column` does.
  void sort_by(BucketColumn column);
  const BucketSortOrder& sort_order() const { return order_; }

 private:
  wxString OnGetItemText(long row, long column) const override;
  void fit_name_column();

  std::vector<BucketRowPtr> rows_;
  BucketSortOrder order_;
};

// The frame; made, used and destroyed on the GUI thread. The toolkit owns it.
class BucketManager : public wxFrame {
 public:
  // Shows the frame and starts filling the table.
  explicit BucketManager(wxWindow* parent);
  ~BucketManager() override;

  // The actions of the buttons and of the "Create bucket" menu's entries.
  void create_bucket(const std::string& location, const std::string& label);
  void calculate_size();
  void delete_selected();

  // The "Create bucket" menu's entries, as a record.
  Menu region_menu();

  // For tests.
  BucketsTable* table() const { return table_; }
  wxButton* create_button() const { return create_; }
  wxButton* size_button() const { return size_; }
  wxButton* delete_button() const { return delete_; }
  // Whether the table is being filled or a row has an operation running.
  bool busy() const;
  // The row of `name` in the cache (shown or not), or null.
  BucketRowPtr cached_row(const std::string& name) const;
  // Hears every Items text a shown row gets, with the row's name, in order.
  void set_items_observer(std::function<void(const std::string&, const std::string&)> observer);

 private:
  struct Link;
  vesk::async::Co<> fill();
  vesk::async::Co<> create_row(BucketRowPtr row, std::string location);
  vesk::async::Co<> size_row(BucketRowPtr row);
  vesk::async::Co<> delete_row(BucketRowPtr row);
  bool ask_secret_key(std::size_t rows);
  void set_status(BucketRow& row, std::optional<std::string> status);
  void row_changed(const BucketRow& row);
  void remove_row(const BucketRowPtr& row);
  // Posts `status` for `row` from a worker; runs on the GUI thread while the frame lives.
  static std::function<void(std::string)> status_poster(std::shared_ptr<Link> link,
                                                        BucketRowPtr row);

  BucketsTable* table_ = nullptr;
  wxButton* create_ = nullptr;
  wxButton* size_ = nullptr;
  wxButton* delete_ = nullptr;
  std::map<std::string, BucketRowPtr> row_cache_;
  bool filling_ = false;
  std::unique_ptr<BoundMenu> bound_regions_;
  std::function<void(const std::string&, const std::string&)> items_observer_;
  // How posted progress finds the frame: cleared when the frame goes.
  std::shared_ptr<Link> link_;
};

// Builds and shows the bucket manager over `parent`; the toolkit owns it.
BucketManager* show_bucketman_win(wxWindow* parent);

}  // namespace gui
