/*
 * Shows log text in a frame and ties that frame to the log handler while letting either go first.
 * debug_log_gui() gives the handler its callbacks; the one that makes a window wraps the new frame
 * in a WindowAdapter, through which the handler sets the text. The frame's destructor runs
 * on_gone_, which tells the handler if it still lives. The adapter refers to the frame weakly, and
 * the frame's callback refers to the handler weakly.
 */
#include "gui/debug_log_window.h"

#include <wx/settings.h>
#include <wx/weakref.h>
#include <wx/wupdlock.h>
#include <wx/wx.h>

#include "gui/wx_loop.h"
#include "gui/wx_util.h"
#include "vesk/log/handlers.h"
#include "vesk/utf8.h"

namespace gui {

namespace {

constexpr int kTextGap = 2;
constexpr int kButtonGap = 4;

long frame_style(const wxWindow* parent) {
  long style =
      wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER;
  // wxWidgets requires a parent for this style, so a frame without one must not have it.
  if (parent) style |= wxFRAME_FLOAT_ON_PARENT;
  return style;
}

// The handler's side of the frame: what it calls set_text on. It outlives the frame until the
// handler lets it go (window_closed()).
class WindowAdapter : public log_helpers::DebugLogWindow {
 public:
  explicit WindowAdapter(gui::DebugLogWindow* frame) : frame_(frame) {}
  void set_text(const std::string& text) override {
    // The reference turns null when the frame is destroyed; later text is dropped.
    if (frame_) frame_->set_text(text);
  }

 private:
  wxWeakRef<gui::DebugLogWindow> frame_;
};

std::shared_ptr<log_helpers::DebugLogWindow> open_window(
    std::weak_ptr<log_helpers::DebugLogHandler> handler) {
  auto* frame = toolkit_owned<gui::DebugLogWindow>(wxTheApp->GetTopWindow(), [handler] {
    if (auto alive = handler.lock()) alive->window_closed();
  });
  return std::make_shared<WindowAdapter>(frame);
}

log_helpers::DebugLogGui loop_gui() {
  log_helpers::DebugLogGui gui;
  gui.post = [](long delay_ms, std::function<void()> fn) {
    // call_later() takes seconds: 250 ms becomes 0.25, where integer division would give 0.
    WxLoop().call_later(static_cast<double>(delay_ms) / 1000, std::move(fn));
  };
  gui.on_gui_thread = [] { return WxLoop::on_gui_thread(); };
  return gui;
}

}  // namespace

DebugLogWindow::DebugLogWindow(wxWindow* parent, std::function<void()> on_gone)
    : wxFrame(parent, wxID_ANY, "Debug Log", wxDefaultPosition, wxSize(650, 350),
              frame_style(parent)),
      on_gone_(std::move(on_gone)) {
  const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_3DFACE);
  SetBackgroundColour(face);
  SetMinSize(wxSize(350, 250));
  text_ = toolkit_owned<wxTextCtrl>(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                    wxTE_MULTILINE | wxTE_READONLY | wxBORDER_NONE | wxVSCROLL);
  text_->SetBackgroundColour(face);
  hide_ = toolkit_owned<wxButton>(this, wxID_ANY, "Hide");
  auto* sizer = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  sizer->Add(text_, wxSizerFlags(1).Expand().Border(wxBOTTOM, kTextGap));
  sizer->Add(hide_, wxSizerFlags().Right().Border(wxALL, kButtonGap));
  SetSizer(sizer);
  // Close() sends the close event handled below, so the button and the close box take the same
  // path to Destroy().
  hide_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
  Show();
}

DebugLogWindow::~DebugLogWindow() {
  // Called here and not from the close handler, because a frame deleted along with its parent gets
  // no close event.
  if (on_gone_) on_gone_();
}

void DebugLogWindow::set_text(const std::string& text) {
  ++refreshes_;
  wxWindowUpdateLocker frozen(text_);
  // Log lines may carry bytes of names that are not UTF-8; those would void the whole text.
  text_->ChangeValue(wxString::FromUTF8(vesk::replace_invalid_utf8(text)));
  text_->ShowPosition(text_->GetLastPosition());
}

std::string DebugLogWindow::text() const {
  return text_->GetValue().utf8_string();
}

log_helpers::DebugLogGui debug_log_gui(std::weak_ptr<log_helpers::DebugLogHandler> handler) {
  log_helpers::DebugLogGui gui = loop_gui();
  gui.create_window = [handler] { return open_window(handler); };
  return gui;
}

}  // namespace gui
