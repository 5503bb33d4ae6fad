// The dialog that sets a new password (the application password, a custom encryption key): the
// password typed twice, OK only when both agree.
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <optional>
#include <string>

#include "vesk/async/future.h"

class wxButton;
class wxTextCtrl;
class wxWindow;

namespace gui {

class PasswordDialog : public wxDialog {
 public:
  explicit PasswordDialog(wxWindow* parent);
  ~PasswordDialog() override;

  wxTextCtrl* password() const { return password_; }
  wxTextCtrl* confirm() const { return confirm_; }
  wxButton* ok_button() const { return ok_; }
  // Whether "Passwords don't match" is shown.
  bool mismatch_shown() const;
  // The password when both fields are equal (and not empty), else none.
  std::optional<std::string> result() const;

 private:
  void update();

  wxTextCtrl* password_ = nullptr;
  wxTextCtrl* confirm_ = nullptr;
  wxWindow* mismatch_ = nullptr;
  wxButton* ok_ = nullptr;
};

// Shows the dialog over `parent` and gives the new password, or none when it was cancelled or
// closed; the future is set on the event loop after the dialog has gone.
std::shared_ptr<vesk::async::Future<std::optional<std::string>>> show_password_dlg(
    wxWindow* parent);

}  // namespace gui
