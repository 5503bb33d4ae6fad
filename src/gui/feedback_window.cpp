/*
 * Lets the user write a message in a small form and sends it to the configured service, or
 * explains how to set one up when no address is configured. show_feedback_dlg() chooses between
 * the two. send() locks the form, gathers the fields and starts send_and_report(), which has a
 * worker thread do the sending and then unlocks the form and reports the outcome. The form closes
 * on success and stays open on failure.
 */
#include "gui/feedback_window.h"

#include <wx/weakref.h>
#include <wx/wx.h>

#include <exception>

#include "appstate/appstate.h"
#include "appstate/feedback.h"
#include "gui/images.h"
#include "gui/wx_dialogs.h"
#include "gui/wx_util.h"
#include "vesk/app/app.h"
#include "vesk/async/co.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/format.h"

namespace gui {

namespace {

constexpr int kMargin = 8;
constexpr int kGap = 8;       // between the three parts, and between label and field pairs
constexpr int kLabelGap = 4;  // between a label and its field
constexpr int kMessageWidth = 500;
constexpr int kMessageHeight = 250;

// Read from the settings on each call, so send() uses the address as it is at that moment, not as
// it was when the form opened.
std::string feedback_url() {
  return appstate::cfg().settings()->feedback_url;
}

// Sends off the GUI thread and reports on it. The frame may be closed meanwhile (its close box
// stays active): the outcome is then still reported, over the frame's owner.
vesk::async::Co<> send_and_report(wxWeakRef<FeedbackFrame> frame, wxWeakRef<wxWindow> owner,
                                  std::string endpoint, appstate::FeedbackMessage message) {
  auto sending = vesk::async::defer_to_thread(
      [endpoint, message] { appstate::send_feedback(endpoint, message); });
  std::exception_ptr error;
  try {
    co_await vesk::async::WAIT(sending);
  } catch (...) {
    // Kept past the catch block, so that the controls are enabled again on either outcome before a
    // box appears.
    error = std::current_exception();
  }
  if (frame) frame->enable_controls(true);
  if (!error) {
    // The form is closing from here on, so the box below goes over its owner.
    if (frame) frame->Close();
    message_box("Success", "Thank you for your feedback!", wxOK | wxICON_INFORMATION, owner.get());
    co_return;
  }
  // The form still holds the text, so the user can send it again or copy it elsewhere.
  message_box("Failure", "Sorry, something went wrong. Try the website contact form.",
              wxOK | wxICON_ERROR, frame ? static_cast<wxWindow*>(frame.get()) : owner.get());
  // The box names no cause; the exception itself goes to the general handler.
  vesk::excepthook::handle_uncaught(error);
}

void explain_missing_service(wxWindow* parent) {
  auto app = vesk::app::App::get();
  std::string text =
      vesk::format("This copy of %s has no feedback service set up.\n\n", app->name());
  // Without a website this paragraph is left out, and the text goes straight on to the setting.
  if (!app->website().empty()) {
    text += vesk::format("To reach the developers, visit the website:\n%s\n\n", app->website());
  }
  text +=
      "To send feedback to a service of your own, set its address in a terminal:\n\n"
      "    brenvik config set feedback-url URL";
  message_box("Send feedback", text, wxOK | wxICON_INFORMATION, parent);
}

}  // namespace

FeedbackFrame::FeedbackFrame(wxWindow* parent) : wxFrame(parent, wxID_ANY, "Instant Feedback") {
  SetIcon(icon("app_feedback"));
  auto* panel = toolkit_owned<wxPanel>(this);
  name_ = toolkit_owned<wxTextCtrl>(panel, wxID_ANY);
  email_ = toolkit_owned<wxTextCtrl>(panel, wxID_ANY);
  message_ = toolkit_owned<wxTextCtrl>(panel, wxID_ANY, wxString(), wxDefaultPosition,
                                       wxDefaultSize, wxTE_MULTILINE | wxTE_WORDWRAP);
  // The size is in device-independent pixels: where the platform scales to 150 percent, 500 by 250
  // becomes 750 by 375.
  message_->SetMinSize(FromDIP(wxSize(kMessageWidth, kMessageHeight)));
  send_ = toolkit_owned<wxButton>(panel, wxID_ANY, "Send feedback");
  cancel_ = toolkit_owned<wxButton>(panel, wxID_CANCEL, "Cancel");

  auto* who = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  const wxSizerFlags label = wxSizerFlags().CentreVertical().Border(wxRIGHT, kLabelGap);
  who->Add(toolkit_owned<wxStaticText>(panel, wxID_ANY, "Your name:"), label);
  who->Add(name_, wxSizerFlags(1).CentreVertical().Border(wxRIGHT, kGap));
  who->Add(toolkit_owned<wxStaticText>(panel, wxID_ANY, "Your email:"), label);
  who->Add(email_, wxSizerFlags(1).CentreVertical());

  auto* buttons = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  buttons->Add(send_, wxSizerFlags().Border(wxRIGHT, kLabelGap));
  buttons->Add(cancel_);

  auto* parts = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  parts->Add(who, wxSizerFlags().Expand().Border(wxBOTTOM, kGap));
  parts->Add(toolkit_owned<wxStaticText>(panel, wxID_ANY, "Your message:"),
             wxSizerFlags().Border(wxBOTTOM, kLabelGap));
  parts->Add(message_, wxSizerFlags(1).Expand().Border(wxBOTTOM, kGap));
  parts->Add(buttons, wxSizerFlags().Right());
  auto* outer = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  outer->Add(parts, wxSizerFlags(1).Expand().Border(wxALL, kMargin));
  panel->SetSizer(outer);

  auto* frame_sizer = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  frame_sizer->Add(panel, wxSizerFlags(1).Expand());
  // Fits the frame to its content and makes that its smallest size, so the fields can grow with
  // the frame but not be squeezed.
  SetSizerAndFit(frame_sizer);

  send_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { send(); });
  cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
  name_->SetFocus();
}

void FeedbackFrame::enable_controls(bool enable) {
  // The casts give the braced list a single element type, without which the loop would not
  // compile.
  for (wxWindow* control : {static_cast<wxWindow*>(name_), static_cast<wxWindow*>(email_),
                            static_cast<wxWindow*>(message_), static_cast<wxWindow*>(send_),
                            static_cast<wxWindow*>(cancel_)}) {
    control->Enable(enable);
  }
}

void FeedbackFrame::send() {
  // Disabling the send button also keeps a second click from sending the message twice while the
  // first is under way. send_and_report() enables the controls again.
  enable_controls(false);
  appstate::FeedbackMessage message{name_->GetValue().utf8_string(),
                                    email_->GetValue().utf8_string(),
                                    message_->GetValue().utf8_string()};
  // The frame and its parent turn into weak references in this call. The parent is passed along
  // now because it can't be asked for once the frame is gone.
  static_cast<void>(send_and_report(this, GetParent(), feedback_url(), std::move(message)));
}

FeedbackFrame* show_feedback_dlg(wxWindow* parent) {
  if (feedback_url().empty()) {
    explain_missing_service(parent);
    // Callers get null when there is no form to show.
    return nullptr;
  }
  auto* frame = toolkit_owned<FeedbackFrame>(parent);
  frame->CentreOnParent();
  frame->Show();
  return frame;
}

}  // namespace gui
