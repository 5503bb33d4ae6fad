#include "gui/transfer_progress_window.h"

#include <wx/gauge.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <tuple>

#include "gui/images.h"
#include "gui/wx_dialogs.h"
#include "gui/wx_loop.h"
#include "gui/wx_util.h"
#include "vesk/format.h"
#include "vesk/utf8.h"

namespace gui {

namespace {

using planning::ProgressSnapshot;
using vesk::escape_control;

constexpr const char* kUnknown = "?";
constexpr int kWidth = 440;
constexpr int kBorder = 8;
constexpr int kButtonGap = 8;
constexpr int kFormTop = 8;
constexpr int kColumnGap = 8;
constexpr int kRowGap = 4;

void set_label(wxStaticText* label, const std::string& text) {
  const wxString shown = wx_text(text);
  // SetLabelText: '&' in a file name is shown, not taken for a mnemonic.
  if (label->GetLabelText() != shown) label->SetLabelText(shown);
}

// A one-line label whose size stays what it was made with and whose text is shortened in the
// middle when it is too wide, so that no change of text lays the window out again.
wxStaticText* fixed_label(wxWindow* parent) {
  return toolkit_owned<wxStaticText>(parent, wxID_ANY, kUnknown, wxDefaultPosition, wxDefaultSize,
                                     wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
}

}  // namespace

ProgressTexts progress_texts(const ProgressSnapshot& snapshot) {
  ProgressTexts texts;
  texts.status = snapshot.status.empty() ? kUnknown : escape_control(snapshot.status);
  texts.time = snapshot.remaining_text.empty() ? kUnknown : snapshot.remaining_text;
  texts.items = planning::items_text(snapshot);
  if (snapshot.skipped > 0) texts.skipped = std::to_string(snapshot.skipped);
  // The share done exceeds 1 while a file grows during its copy.
  if (snapshot.perc && std::isfinite(*snapshot.perc)) {
    texts.gauge = static_cast<int>(std::floor(std::clamp(*snapshot.perc, 0.0, 1.0) * kGaugeRange));
  }
  const std::size_t count = snapshot.in_flight.size();
  for (std::size_t i = 0; i < count && i < kInFlightShown; ++i) {
    const planning::InFlight& action = snapshot.in_flight[i];
    texts.in_flight.push_back(escape_control(action.activity) +
                              planning::in_flight_bytes_text(action));
  }
  if (count > kInFlightShown)
    texts.in_flight.push_back(vesk::format("+%d more", count - kInFlightShown));
  texts.over = snapshot.cancelled || snapshot.finished;
  return texts;
}

ProgressTexts final_texts(const planning::TransferResult& result,
                          const ProgressSnapshot& snapshot) {
  ProgressTexts texts = progress_texts(snapshot);
  if (!result.status.empty()) texts.status = escape_control(result.status);
  // A short transfer ends before its first estimate: all that was asked for was done (or
  // skipped), so the bar is full however little it showed.
  const bool all_done = result.outcome == planning::TransferOutcome::kSucceeded ||
                        result.outcome == planning::TransferOutcome::kIncomplete;
  if (all_done) texts.gauge = kGaugeRange;
  texts.over = true;
  return texts;
}

TransferProgressWindow::TransferProgressWindow(wxWindow* parent, const std::string& title,
                                               std::shared_ptr<std::atomic<bool>> cancel)
    : wxFrame(parent, wxID_ANY, wx_text(escape_control(title)), wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE & ~wxMAXIMIZE_BOX),
      cancel_(std::move(cancel)) {
  SetIcon(icon("progress_xfer"));
  build();
  fix_size();
  Bind(wxEVT_CLOSE_WINDOW, &TransferProgressWindow::on_close, this);
  button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
  Show();
  button_->SetFocus();
}

TransferProgressWindow::~TransferProgressWindow() {
  // Gone while the transfer runs (a close that can't be vetoed, or with its parent): nothing would
  // be left to stop the transfer, so it stops now.
  if (!over_) cancel_->store(true);
}

void TransferProgressWindow::build() {
  auto* panel = toolkit_owned<wxPanel>(this);
  auto* top = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  gauge_ = toolkit_owned<wxGauge>(panel, wxID_ANY, kGaugeRange);
  button_ = toolkit_owned<wxButton>(panel, wxID_ANY, "Cancel");
  top->Add(gauge_, wxSizerFlags(1).CenterVertical());
  top->Add(button_, wxSizerFlags().Border(wxLEFT, kButtonGap));

  auto* form = toolkit_owned<wxFlexGridSizer>(2, wxSize(kColumnGap, kRowGap));
  form->AddGrowableCol(1);
  auto add_line = [&](const char* name) {
    auto* label = toolkit_owned<wxStaticText>(panel, wxID_ANY, name);
    wxStaticText* value = fixed_label(panel);
    form->Add(label, wxSizerFlags().ReserveSpaceEvenIfHidden());
    form->Add(value, wxSizerFlags().Expand().ReserveSpaceEvenIfHidden());
    return std::make_pair(label, value);
  };
  status_ = add_line("Status:").second;
  time_ = add_line("Time remaining:").second;
  items_ = add_line("Items remaining:").second;
  std::tie(skipped_label_, skipped_) = add_line("Skipped:");
  skipped_label_->Hide();
  skipped_->Hide();

  auto* content = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  content->Add(top, wxSizerFlags().Expand());
  content->Add(form, wxSizerFlags().Expand().Border(wxTOP, kFormTop));
  content->AddSpacer(kFormTop);
  for (std::size_t i = 0; i <= kInFlightShown; ++i) {  // the last line for "+N more"
    wxStaticText* line = fixed_label(panel);
    line->SetLabel(wxString());
    content->Add(line, wxSizerFlags().Expand());
    in_flight_.push_back(line);
  }

  auto* bordered = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  bordered->Add(content, wxSizerFlags(1).Expand().Border(wxALL, kBorder));
  panel->SetSizer(bordered);
  auto* frame_sizer = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  frame_sizer->Add(panel, wxSizerFlags(1).Expand());
  SetSizerAndFit(frame_sizer);
}

// Width kWidth (or what the content needs, should that be more) and the height that fits the
// content, which every line holds from the start: only the width may change.
void TransferProgressWindow::fix_size() {
  const wxSize fitted = GetSize();
  const wxSize size(std::max(FromDIP(kWidth), fitted.x), fitted.y);
  SetMinSize(size);
  SetMaxSize(wxSize(-1, size.y));
  SetSize(size);
}

void TransferProgressWindow::show_texts(const ProgressTexts& texts) {
  ++refreshes_;
  if (texts.gauge && gauge_->GetValue() != *texts.gauge) gauge_->SetValue(*texts.gauge);
  set_label(status_, texts.status);
  set_label(time_, texts.time);
  set_label(items_, texts.items);
  if (!texts.skipped.empty()) {
    set_label(skipped_, texts.skipped);
    skipped_label_->Show();
    skipped_->Show();
  }
  for (std::size_t i = 0; i < in_flight_.size(); ++i) {
    set_label(in_flight_[i], i < texts.in_flight.size() ? texts.in_flight[i] : std::string());
  }
  if (texts.over && !over_) {
    over_ = true;
    button_->SetLabel("Close");
  }
}

void TransferProgressWindow::on_close(wxCloseEvent& event) {
  if (over_ || cancel_->load() || !event.CanVeto()) {
    Destroy();
    return;
  }
  event.Veto();
  if (asking_) return;
  asking_ = true;
  const int answer = message_box("Are you sure?", "Are you sure you want to cancel?",
                                 wxYES_NO | wxICON_EXCLAMATION, this);
  asking_ = false;
  if (answer == wxID_YES || answer == wxID_OK) cancel_->store(true);
}

std::string TransferProgressWindow::status_text() const {
  return status_->GetLabelText().utf8_string();
}

std::string TransferProgressWindow::time_text() const {
  return time_->GetLabelText().utf8_string();
}

std::string TransferProgressWindow::items_text() const {
  return items_->GetLabelText().utf8_string();
}

std::string TransferProgressWindow::skipped_text() const {
  return skipped_->IsShown() ? skipped_->GetLabelText().utf8_string() : std::string();
}

int TransferProgressWindow::gauge_value() const {
  return gauge_->GetValue();
}

std::string TransferProgressWindow::button_label() const {
  return button_->GetLabel().utf8_string();
}

std::vector<std::string> TransferProgressWindow::in_flight_lines() const {
  std::vector<std::string> lines;
  for (wxStaticText* line : in_flight_) {
    if (!line->GetLabel().empty()) lines.push_back(line->GetLabelText().utf8_string());
  }
  return lines;
}

namespace {

// Hands `fn` to the GUI thread; false once the loop has ended (nothing posted runs any more).
template <typename Fn>
bool post(Fn fn) {
  if (WxLoop::ended()) return false;
  WxLoop().call_later(0, std::move(fn));
  return true;
}

// A shared T whose destructor runs on the GUI thread: a last release elsewhere hands the object
// to the GUI thread. For objects that hold wxWeakRef: a weak reference unregisters itself from
// the window it tracks, which only the GUI thread may do.
template <typename T>
std::shared_ptr<T> make_gui_owned() {
  return std::shared_ptr<T>(std::make_unique<T>().release(), [](T* raw) {
    std::shared_ptr<T> last(raw);
    if (!WxLoop::on_gui_thread()) post([last] {});
  });
}

// What a front end shares with the refreshes it posts.
struct FrontEndState {
  // Any thread.
  const std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex;
  std::optional<ProgressTexts> newest;  // guarded by mutex: not shown yet
  bool posted = false;                  // guarded by mutex: a refresh is on its way
  // GUI thread only.
  wxWeakRef<wxWindow> parent;
  wxWeakRef<TransferProgressWindow> window;
};

class WindowFrontEnd : public planning::TransferFrontEnd {
 public:
  explicit WindowFrontEnd(wxWindow* parent) : state_(make_gui_owned<FrontEndState>()) {
    state_->parent = parent;
  }

  void start(const std::string& title) override {
    auto open = [state = state_, title] {
      state->window =
          toolkit_owned<TransferProgressWindow>(state->parent.get(), title, state->cancel);
    };
    if (WxLoop::on_gui_thread()) {
      open();
    } else {
      post(open);
    }
  }

  void update(const ProgressSnapshot& snapshot) override { deliver(progress_texts(snapshot)); }

  void finish(const planning::TransferResult& result, const ProgressSnapshot& snapshot) override {
    deliver(final_texts(result, snapshot));
  }

  bool cancel_requested() override { return state_->cancel->load(); }

 private:
  // Keeps the newest texts; posts a refresh unless one is on its way (it will show these).
  void deliver(ProgressTexts texts) {
    {
      std::lock_guard lock(state_->mutex);
      state_->newest = std::move(texts);
      if (state_->posted) return;
      state_->posted = true;
    }
    post([state = state_] { refresh(*state); });
  }

  static void refresh(FrontEndState& state) {
    std::optional<ProgressTexts> texts;
    {
      std::lock_guard lock(state.mutex);
      texts.swap(state.newest);
      state.posted = false;
    }
    if (texts && state.window) state.window->show_texts(*texts);
  }

  const std::shared_ptr<FrontEndState> state_;
};

}  // namespace

std::shared_ptr<planning::TransferFrontEnd> make_window_front_end(wxWindow* parent) {
  return std::make_shared<WindowFrontEnd>(parent);
}

std::shared_ptr<planning::Transfer> run_transfer(wxWindow* parent, const std::string& title,
                                                 planning::PreparePlan prepare_plan) {
  return planning::run_transfer(make_window_front_end(parent), title, std::move(prepare_plan));
}

}  // namespace gui
