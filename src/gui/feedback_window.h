// The feedback form of the Help menu: the user's name, email and message, posted to the
// product's feedback endpoint (the "feedback_url" setting) on a worker thread. Without an
// endpoint, Help "Send feedback" explains where else to turn instead of opening the form.
#pragma once

#include <wx/frame.h>

#include <string>

class wxButton;
class wxTextCtrl;

namespace gui {

// The frame "Instant Feedback": non-modal, made per opening, owned by the toolkit, used on the
// GUI thread. Several may be open at once.
class FeedbackFrame : public wxFrame {
 public:
  explicit FeedbackFrame(wxWindow* parent);

  // "Send feedback": disables the fields and buttons and sends; afterwards they are enabled
  // again. Success closes the frame and says thanks; a failure says so in a box, keeps the
  // frame with the user's text and hands the error to the uncaught-error reporting.
  void send();

  // The five controls, for tests.
  wxTextCtrl* name_field() const { return name_; }
  wxTextCtrl* email_field() const { return email_; }
  wxTextCtrl* message_area() const { return message_; }
  wxButton* send_button() const { return send_; }
  wxButton* cancel_button() const { return cancel_; }

  // Enables or disables the five controls together.
  void enable_controls(bool enable);

 private:
  wxTextCtrl* name_ = nullptr;
  wxTextCtrl* email_ = nullptr;
  wxTextCtrl* message_ = nullptr;
  wxButton* send_ = nullptr;
  wxButton* cancel_ = nullptr;
};

// Opens a feedback form over `parent` and answers it; with no feedback endpoint configured, shows
// an information box instead (pointing to the website and to "brenvik config set feedback-url")
// and answers null.
FeedbackFrame* show_feedback_dlg(wxWindow* parent);

}  // namespace gui
