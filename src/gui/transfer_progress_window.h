// Transfers shown in a progress window: totals, the files in flight, the time left, and Cancel.
//
//   auto transfer = gui::run_transfer(frame, "Download", [&](planning::Plan& plan) { ... });
//
// The window: a progress bar and "Cancel" at the top; below, the lines "Status:", "Time
// remaining:", "Items remaining:" and, once items were skipped, "Skipped:"; then one line per
// action in flight ("Copy /docs/a.bin (1.50 MB of 4.00 MB)"), at most kInFlightShown and a
// "+N more" line beyond. Every line has a fixed place and long texts are shortened in the middle,
// so an update never changes the layout; only the width of the window can change.
//
// Cancel closes the window. Closing it while the transfer is neither cancelled nor finished is
// vetoed and asks "Are you sure you want to cancel?"; Yes cancels the transfer (the window stays
// and shows how it ends). Closing it after the cancel or the finish destroys it. A window that
// goes while its transfer runs (a close that can't be vetoed, or its parent going) cancels the
// transfer, since nothing would be left to stop it.
//
// Threads: the transfer calls the front end on its poll thread. The front end keeps the newest
// texts and has the GUI thread show them, with one refresh posted at a time; the window and every
// reference to it are only touched on the GUI thread.
#pragma once

#include <wx/frame.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "planning/transfer.h"

class wxButton;
class wxGauge;
class wxStaticText;
class wxWindow;

namespace gui {

inline constexpr int kGaugeRange = 1000;
// Actions in flight listed one per line; more are counted on a "+N more" line.
inline constexpr std::size_t kInFlightShown = 4;

// What the window shows at one moment. Texts from outside (paths, keys, error texts) are already
// escaped (vesk::escape_control).
struct ProgressTexts {
  std::string status;
  std::string time;
  std::string items;
  std::string skipped;       // "" while nothing was skipped: the line stays hidden
  std::optional<int> gauge;  // 0..kGaugeRange; nullopt while the share done is unknown
  // One line per action in flight (kInFlightShown at most), then "+N more" for the others.
  std::vector<std::string> in_flight;
  bool over = false;  // cancelled or finished: the button reads "Close"

  bool operator==(const ProgressTexts&) const = default;
};

// The texts of a running transfer's snapshot.
ProgressTexts progress_texts(const planning::ProgressSnapshot& snapshot);
// The texts at the end: the final snapshot's, with the outcome's status, and a full bar when
// the transfer ran to its end.
ProgressTexts final_texts(const planning::TransferResult& result,
                          const planning::ProgressSnapshot& snapshot);

// The progress window; made, used and destroyed on the GUI thread. The toolkit owns it (it
// destroys it once closed).
class TransferProgressWindow : public wxFrame {
 public:
  // Shows the window at once. `cancel` is the transfer's cancel flag, set by a confirmed cancel.
  TransferProgressWindow(wxWindow* parent, const std::string& title,
                         std::shared_ptr<std::atomic<bool>> cancel);
  ~TransferProgressWindow() override;

  // Shows `texts`; a label is set only when its text changed.
  void show_texts(const ProgressTexts& texts);

  // What the window shows now, for tests.
  std::string status_text() const;
  std::string time_text() const;
  std::string items_text() const;
  // "" while the "Skipped:" line is hidden.
  std::string skipped_text() const;
  int gauge_value() const;
  std::string button_label() const;
  // The lines of the in-flight area that hold text.
  std::vector<std::string> in_flight_lines() const;
  // How often show_texts() ran.
  int refreshes() const { return refreshes_; }
  wxButton* button() const { return button_; }

 private:
  void build();
  void fix_size();
  void on_close(wxCloseEvent& event);

  const std::shared_ptr<std::atomic<bool>> cancel_;
  bool over_ = false;
  bool asking_ = false;
  int refreshes_ = 0;
  wxGauge* gauge_ = nullptr;
  wxButton* button_ = nullptr;
  wxStaticText* status_ = nullptr;
  wxStaticText* time_ = nullptr;
  wxStaticText* items_ = nullptr;
  wxStaticText* skipped_label_ = nullptr;
  wxStaticText* skipped_ = nullptr;
  std::vector<wxStaticText*> in_flight_;
};

// A front end that shows a transfer in a new progress window over `parent` (null: a top-level
// window). The window opens at start(), on the GUI thread (posted there when start() comes from
// another thread). Call it on the GUI thread when `parent` is not null.
std::shared_ptr<planning::TransferFrontEnd> make_window_front_end(wxWindow* parent);

// Starts a transfer titled `title` shown in a progress window over `parent`; returns at once.
std::shared_ptr<planning::Transfer> run_transfer(wxWindow* parent, const std::string& title,
                                                 planning::PreparePlan prepare_plan);

}  // namespace gui
