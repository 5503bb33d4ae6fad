/*
 * Lists, creates, measures and deletes S3 buckets in a table window. A button or menu action on
 * the GUI thread picks the rows and starts a coroutine for each; the coroutine marks its row busy,
 * hands the request to a worker thread and, once resumed, writes the outcome to the row and the
 * table. Rows are shared by the table, row_cache_ and the running coroutines, so a row lives on
 * until its operation ends. The frame may go during a wait, so coroutines reach it afterwards
 * through a weak reference, and progress posts through the shared Link.
 */
#include "gui/bucket_manager.h"

#include <wx/textdlg.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "appstate/appstate.h"
#include "gui/bucket_tasks.h"
#include "gui/images.h"
#include "gui/wx_dialogs.h"
#include "gui/wx_util.h"
#include "vesk/app/app.h"
#include "vesk/async/eloop.h"
#include "vesk/format.h"
#include "vesk/log/log.h"
#include "vesk/tz/zones.h"

namespace gui {

using vesk::async::Co;
using vesk::async::defer_to_thread;
using vesk::async::WAIT;
using vesk::aws::s3::Bucket;
using vesk::aws::s3::Object;

namespace {

constexpr int kMargin = 8;
constexpr int kButtonGap = 4;
// Requests in flight while a bucket's objects are deleted.
constexpr std::size_t kDeleteWorkers = 4;
// Progress reaches the table at most this often.
constexpr std::chrono::milliseconds kProgressGap{250};

// The label appears in the menu and in the title of the name question. The location goes to
// new_bucket_name, which keeps capital letters for "us" alone, and to the creating request.
struct Region {
  const char* label;
  const char* icon;
  const char* location;
};
constexpr Region kRegions[] = {
    {"Virginia, US", "flag-us", "us"}, {"N. California, US", "flag-us", "us_west"},
    {"Ireland", "flag-eu", "eu"},      {"Singapore", "flag-sg", "singapore"},
    {"Japan", "flag-jp", "japan"},
};

const vesk::log::Logger& log() {
  static const vesk::log::Logger logger("main");
  return logger;
}

wxButton* image_button(wxWindow* parent, const char* label, const char* image) {
  auto* button = toolkit_owned<wxButton>(parent, wxID_ANY, label);
  button->SetBitmap(bitmap(image), wxLEFT);
  return button;
}

// Counts one running operation on a row for as long as it lives.
class RowBusy {
 public:
  explicit RowBusy(BucketRowPtr row) : row_(std::move(row)) { ++row_->busy; }
  ~RowBusy() { --row_->busy; }
  RowBusy(const RowBusy&) = delete;
  RowBusy& operator=(const RowBusy&) = delete;

 private:
  // Shared ownership, so the count is lowered on a live row even when the frame and its cache are
  // gone by then.
  BucketRowPtr row_;
};

}  // namespace

// ---- the table ----

BucketsTable::BucketsTable(wxWindow* parent)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL) {
  SetMinSize(wxSize(600, 300));
  AppendColumn("Name", wxLIST_FORMAT_LEFT, 200);
  AppendColumn("Items", wxLIST_FORMAT_LEFT, 90);
  AppendColumn("Size", wxLIST_FORMAT_LEFT, 80);
  AppendColumn("Created", wxLIST_FORMAT_LEFT, 220);
  // Pending calls go with the table, so none runs on a table that is gone.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    CallAfter([this] { fit_name_column(); });
  });
  Bind(wxEVT_LIST_COL_END_DRAG, [this](wxListEvent& event) {
    event.Skip();
    CallAfter([this] { fit_name_column(); });
  });
  Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& event) {
    // A click beside the headers reports column -1, which is no BucketColumn.
    if (event.GetColumn() >= 0 && event.GetColumn() < kBucketColumnCount) {
      sort_by(static_cast<BucketColumn>(event.GetColumn()));
    }
  });
}

void BucketsTable::set_rows(std::vector<BucketRowPtr> rows) {
  // Read before rows_ is replaced: the control knows the selection only as positions, and these
  // can be turned back into buckets only with the old list.
  std::vector<BucketRowPtr> selected = selected_rows();
  rows_ = std::move(rows);
  Freeze();
  SetItemCount(0);  // drops the selection and focus of the rows shown before
  SetItemCount(static_cast<long>(rows_.size()));
  select(selected);
  Refresh();
  Thaw();
}

void BucketsTable::refresh_row(const BucketRow& row) {
  auto found = std::find_if(rows_.begin(), rows_.end(),
                            [&](const BucketRowPtr& shown) { return shown.get() == &row; });
  if (found == rows_.end()) return;
  // Progress texts are longer than counts: the Items column grows to show them whole (it never
  // shrinks while the window is open, so the table does not jump back and forth).
  const int wanted = GetTextExtent(wx_text(row.cell(kBucketItems))).x + 16;
  if (wanted > GetColumnWidth(kBucketItems)) {
    SetColumnWidth(kBucketItems, wanted);
    fit_name_column();
  }
  RefreshItem(static_cast<long>(found - rows_.begin()));
}

std::vector<BucketRowPtr> BucketsTable::selected_rows() const {
  std::vector<BucketRowPtr> selected;
  for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
       row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    if (row < static_cast<long>(rows_.size())) selected.push_back(rows_[row]);
  }
  return selected;
}

void BucketsTable::select(const std::vector<BucketRowPtr>& rows) {
  // Item -1 addresses all items of a virtual list, so the old selection is cleared before the
  // wanted rows are marked.
  if (!rows_.empty()) SetItemState(-1, 0, wxLIST_STATE_SELECTED);
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    if (std::find(rows.begin(), rows.end(), rows_[index]) != rows.end()) {
      SetItemState(static_cast<long>(index), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
  }
}

void BucketsTable::sort_by(BucketColumn column) {
  order_.click(column);
  // The control keeps its selection by position. Without saving the rows here and selecting them
  // again below, the highlight would stay on whichever buckets moved into those places.
  std::vector<BucketRowPtr> selected = selected_rows();
  sort_bucket_rows(rows_, order_.column, order_.ascending);
  select(selected);
  Refresh();
}

// The control asks for texts as it draws and stores none, so redrawing is enough to show a changed
// row. A position outside rows_ or the columns gives an empty text.
wxString BucketsTable::OnGetItemText(long row, long column) const {
  if (row < 0 || row >= static_cast<long>(rows_.size()) || column < 0 ||
      column >= kBucketColumnCount) {
    return {};
  }
  return wx_text(rows_[row]->cell(static_cast<BucketColumn>(column)));
}

void BucketsTable::fit_name_column() {
  int others = 0;
  for (int column = 1; column < kBucketColumnCount; ++column) others += GetColumnWidth(column);
  // Name takes what the other columns leave, but at least 60 pixels. With a client width of 600
  // and the starting widths 90, 80 and 220 it gets 600 - 390 = 210; once Items has grown to 150 it
  // gets 150.
  SetColumnWidth(kBucketName, std::max(60, GetClientSize().x - others));
}

// ---- the frame ----

struct BucketManager::Link {
  BucketManager* frame = nullptr;  // GUI thread only
};

BucketManager::BucketManager(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "S3 Buckets Manager"), link_(std::make_shared<Link>()) {
  link_->frame = this;
  SetIcon(icon("bucketman"));
  auto* panel = toolkit_owned<wxPanel>(this);
  create_ = image_button(panel, "Create bucket", "bucket_create");
  size_ = image_button(panel, "Calculate size", "bucket_calculate_size");
  delete_ = image_button(panel, "Delete", "bucket_delete");
  table_ = toolkit_owned<BucketsTable>(panel);
  auto* close = toolkit_owned<wxButton>(panel, wxID_CLOSE, "Close");

  auto* buttons = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  buttons->Add(create_);
  buttons->AddSpacer(kButtonGap);
  buttons->Add(size_);
  buttons->AddSpacer(kButtonGap);
  buttons->Add(delete_);
  auto* column = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  column->Add(buttons, 0, wxBOTTOM, kMargin);
  column->Add(table_, 1, wxEXPAND | wxBOTTOM, kMargin);
  column->Add(close, 0, wxALIGN_RIGHT);
  auto* outer = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  outer->Add(column, 1, wxEXPAND | wxALL, kMargin);
  panel->SetSizer(outer);
  auto* frame_sizer = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  frame_sizer->Add(panel, 1, wxEXPAND);
  SetSizerAndFit(frame_sizer);

  create_->Bind(wxEVT_BUTTON, [this, panel](wxCommandEvent&) {
    // The menu and its binding can live on the stack because PopupMenu returns only after the menu
    // has closed. It opens at the button's lower left corner.
    wxMenu native;
    BoundMenu bound(native, region_menu());
    panel->PopupMenu(&native, create_->GetPosition() + wxPoint(0, create_->GetSize().y));
  });
  size_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { calculate_size(); });
  delete_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { delete_selected(); });
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });

  if (parent) CentreOnParent();
  Show();
  static_cast<void>(fill());
}

BucketManager::~BucketManager() {
  // Progress calls still queued in the event loop hold the Link, not the frame; they find null and
  // do nothing.
  link_->frame = nullptr;
}

Menu BucketManager::region_menu() {
  Menu menu;
  for (const Region& region : kRegions) {
    std::string location = region.location;
    std::string label = region.label;
    // After the menu has closed, so that the name question does not open inside it.
    menu.items.push_back(Menu::item(label, region.icon, "", true, [this, location, label] {
      CallAfter([this, location, label] { create_bucket(location, label); });
    }));
  }
  return menu;
}

// Goes through the cache rather than the table, so an operation counts even when its row is not
// among those shown.
bool BucketManager::busy() const {
  if (filling_) return true;
  return std::any_of(row_cache_.begin(), row_cache_.end(),
                     [](const auto& entry) { return entry.second->busy > 0; });
}

BucketRowPtr BucketManager::cached_row(const std::string& name) const {
  auto found = row_cache_.find(name);
  return found == row_cache_.end() ? nullptr : found->second;
}

void BucketManager::set_items_observer(
    std::function<void(const std::string&, const std::string&)> observer) {
  items_observer_ = std::move(observer);
}

void BucketManager::set_status(BucketRow& row, std::optional<std::string> status) {
  row.status = std::move(status);
  row_changed(row);
}

void BucketManager::row_changed(const BucketRow& row) {
  table_->refresh_row(row);
  if (!items_observer_) return;
  const auto& shown = table_->rows();
  if (std::any_of(shown.begin(), shown.end(), [&](const auto& r) { return r.get() == &row; })) {
    items_observer_(row.name(), row.cell(kBucketItems));
  }
}

void BucketManager::remove_row(const BucketRowPtr& row) {
  std::vector<BucketRowPtr> rows = table_->rows();
  std::erase(rows, row);
  table_->set_rows(std::move(rows));
}

std::function<void(std::string)> BucketManager::status_poster(std::shared_ptr<Link> link,
                                                              BucketRowPtr row) {
  std::shared_ptr<vesk::async::ELoop> loop = vesk::async::ELoop::get();
  // Called on a worker: only shared, toolkit-free objects travel; the frame is looked up on the
  // GUI thread. Posts run in posting order, so a progress text never lands after the outcome of
  // its operation (which the worker posts last); the busy check keeps it off a finished row.
  return [loop, link, row](std::string status) {
    loop->call_later(0, [link, row, status = std::move(status)] {
      if (link->frame && row->busy > 0) link->frame->set_status(*row, status);
    });
  };
}

Co<> BucketManager::fill() {
  // Until the first co_await the code may use this; after it only self, which turns null if the
  // frame is destroyed while the listing runs.
  wxWeakRef<BucketManager> self(this);
  filling_ = true;
  table_->Disable();
  table_->set_rows({});
  // Enables the table again also when the listing fails (its error goes to the error report).
  struct Done {
    wxWeakRef<BucketManager>& self;
    ~Done() {
      if (!self) return;
      self->filling_ = false;
      self->table_->Enable();
    }
  } done{self};
  using Listed = std::vector<std::pair<Bucket*, vesk::tz::DateTime>>;
  auto listing = defer_to_thread([] {
    Listed listed;
    for (Bucket* bucket : Bucket::list_buckets()) listed.emplace_back(bucket, bucket->created());
    return listed;
  });
  Listed listed = co_await WAIT(listing);
  if (!self) co_return;
  std::vector<BucketRowPtr> rows;
  for (const auto& [bucket, created] : listed) {
    // The lookup makes a null entry for a name met for the first time. A known bucket keeps its
    // row object, and with it the listed objects, status and busy count of a running operation;
    // only the creation time is refreshed.
    BucketRowPtr& row = self->row_cache_[bucket->name()];
    if (row) {
      row->created = created;
    } else {
      row = std::make_shared<BucketRow>(*bucket, created);
    }
    rows.push_back(row);
  }
  self->table_->set_rows(std::move(rows));
}

void BucketManager::create_bucket(const std::string& location, const std::string& label) {
  wxTextEntryDialog question(this, "Enter unique name for the new bucket:",
                             wx_text(vesk::format("New bucket in %s datacenter", label)));
  if (question.ShowModal() != wxID_OK) return;
  const std::string typed = question.GetValue().utf8_string();
  if (typed.empty()) return;
  const std::string name = new_bucket_name(typed, location);
  // Ends without a message when the name is known, be it a listed bucket or one still being
  // created. The final name is checked: "Photos" typed for "eu" becomes "photos" and meets a
  // bucket of that name, while for "us" it stays "Photos".
  if (row_cache_.contains(name)) return;
  Bucket& bucket = Bucket::get(name);
  auto row = std::make_shared<BucketRow>(bucket, vesk::tz::utc().now());
  row_cache_[name] = row;
  std::vector<BucketRowPtr> rows = table_->rows();
  rows.push_back(row);
  table_->set_rows(std::move(rows));
  static_cast<void>(create_row(row, location));
}

Co<> BucketManager::create_row(BucketRowPtr row, std::string location) {
  wxWeakRef<BucketManager> self(this);
  RowBusy busy(row);
  set_status(*row, "creating...");
  // The closure takes the bucket pointer and a copy of the location, not the row, since rows are
  // read and changed on the GUI thread only.
  auto creating =
      defer_to_thread([bucket = row->bucket, location] { bucket->do_create({}, location); });
  bool created = true;
  try {
    co_await WAIT(creating);
  } catch (const std::exception& e) {
    // Only the row goes; the reason is kept in the log.
    log().info("Creating the bucket %r failed: %s", row->name(), e.what());
    created = false;
  }
  if (!self) co_return;
  if (!created) {
    // The name is forgotten again, so that the user can try it once more.
    self->row_cache_.erase(row->name());
    self->remove_row(row);
    co_return;
  }
  // Keeping an empty list makes known_empty true: "Calculate size" then needs no request, and this
  // row alone does not make delete_selected ask for the key.
  row->objects.emplace();  // a new bucket is empty
  self->set_status(*row, std::nullopt);
}

void BucketManager::calculate_size() {
  for (const BucketRowPtr& row : table_->selected_rows()) {
    if (row->busy > 0) continue;
    static_cast<void>(size_row(row));
  }
}

Co<> BucketManager::size_row(BucketRowPtr row) {
  // A listed bucket is not listed again: its numbers are kept until a deletion fails and drops
  // them.
  if (row->objects) {
    row_changed(*row);  // the kept numbers
    co_return;
  }
  wxWeakRef<BucketManager> self(this);
  RowBusy busy(row);
  set_status(*row, "listing...");
  // A failed listing shows "?" again; its error goes on to the error report.
  struct Reset {
    wxWeakRef<BucketManager>& self;
    BucketRowPtr row;
    ~Reset() {
      // Runs on success too: the list is stored by then, so clearing the status uncovers the
      // count. Being declared after busy, this guard goes first, and the row still counts as busy
      // while its final text is set.
      if (self && row->status) self->set_status(*row, std::nullopt);
    }
  } reset{self, row};
  auto post = status_poster(link_, row);
  auto listing = defer_to_thread([bucket = row->bucket, post] {
    // Made and used on the worker alone. list_all_objects reports after each object, so without
    // the throttle a bucket of 100,000 objects would post 100,000 calls to the GUI thread.
    Throttle throttle(kProgressGap);
    return list_all_objects(*bucket, [&](std::int64_t listed) {
      if (throttle.due()) post(listing_progress_text(listed));
    });
  });
  std::vector<Object> objects = co_await WAIT(listing);
  // Needs no check of self, because the coroutine holds its own share of the row.
  row->objects = std::move(objects);
}

void BucketManager::delete_selected() {
  std::vector<BucketRowPtr> rows = table_->selected_rows();
  if (rows.empty()) return;
  // If one selected row is the configured bucket, the whole request stops here, before the key is
  // asked for and before a deletion starts, whatever else is selected.
  const std::optional<std::string> configured = appstate::cfg().settings()->bucket;
  for (const BucketRowPtr& row : rows) {
    if (configured && row->name() == *configured) {
      message_box("Bucket in use",
                  vesk::format("The bucket %s is the bucket %s backs up to, so it is not deleted. "
                               "To delete it, choose another bucket in the settings first.",
                               row->name(), vesk::app::App::get()->name()),
                  wxOK | wxICON_WARNING, this);
      return;
    }
  }
  // An unlisted bucket is not known to be empty, so a single selected row showing "?" is enough to
  // ask for the key, once for the whole selection.
  const bool all_empty = std::all_of(rows.begin(), rows.end(),
                                     [](const BucketRowPtr& row) { return row->known_empty(); });
  if (!all_empty && !ask_secret_key(rows.size())) return;
  for (const BucketRowPtr& row : rows) {
    // Tested after the questions, because a modal dialog keeps the event loop running and
    // operations may finish meanwhile. A busy row is left out and the others go ahead.
    if (row->busy > 0) continue;
    static_cast<void>(delete_row(row));
  }
}

bool BucketManager::ask_secret_key(std::size_t rows) {
  const std::string title =
      rows == 1 ? std::string("Deleting entire bucket") : vesk::format("Deleting %d buckets", rows);
  wxPasswordEntryDialog question(
      this, "As a security measure, you have to enter your Amazon Secret Key before proceeding",
      wx_text(title));
  if (question.ShowModal() != wxID_OK) return false;
  bool matches = false;
  {
    std::string entered = question.GetValue().utf8_string();
    matches = entered == appstate::cfg().settings()->keys.secret;
    std::fill(entered.begin(), entered.end(), '\0');
  }
  question.SetValue(wxString());  // the entry is not kept
  if (!matches) {
    message_box("Wrong Secret Key", "Entered string does not match your Secret Key",
                wxOK | wxICON_ERROR, this);
  }
  return matches;
}

Co<> BucketManager::delete_row(BucketRowPtr row) {
  wxWeakRef<BucketManager> self(this);
  RowBusy busy(row);
  set_status(*row, "deleting...");
  // A failed deletion leaves the row at "deleting..." (it can be tried again); some objects may
  // be gone, so the kept list no longer holds and is listed again next time.
  struct OnFailure {
    wxWeakRef<BucketManager>& self;
    BucketRowPtr row;
    bool done = false;
    ~OnFailure() {
      if (done) return;
      row->objects.reset();
      if (self) self->set_status(*row, "deleting...");
    }
  } on_failure{self, row};
  auto post = status_poster(link_, row);
  auto deleting = defer_to_thread([bucket = row->bucket, kept = row->objects, post] {
    std::vector<Object> objects = kept ? *kept : list_all_objects(*bucket, [](std::int64_t) {});
    const auto total = static_cast<std::int64_t>(objects.size());
    Throttle throttle(kProgressGap);
    delete_objects(objects, kDeleteWorkers, [&](std::int64_t deleted) {
      if (throttle.due()) post(deleting_progress_text(deleted, total));
    });
    // Reached only when the objects were deleted without an error, since delete_objects throws
    // otherwise. The order matters: S3 refuses to remove a bucket that still holds objects.
    bucket->remove();
  });
  co_await WAIT(deleting);
  // Set before the frame is checked: the deletion has succeeded even if the frame is gone, and the
  // guard would otherwise treat both exits as failures.
  on_failure.done = true;
  if (!self) co_return;
  // Forgotten by the cache as well, so that create_bucket accepts the name again.
  self->row_cache_.erase(row->name());
  self->remove_row(row);
}

BucketManager* show_bucketman_win(wxWindow* parent) {
  return toolkit_owned<BucketManager>(parent);
}

}  // namespace gui
