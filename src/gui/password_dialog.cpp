#include "gui/password_dialog.h"

#include <wx/wx.h>

#include "gui/images.h"
#include "gui/wx_loop.h"
#include "gui/wx_util.h"
#include "vesk/threads/outcome.h"

namespace gui {

PasswordDialog::PasswordDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Set Password", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX) {
  auto* outer = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  auto* form = toolkit_owned<wxFlexGridSizer>(2, 4, 4);
  form->AddGrowableCol(1, 1);
  password_ = toolkit_owned<wxTextCtrl>(this, wxID_ANY, wxString(), wxDefaultPosition,
                                        wxSize(220, -1), wxTE_PASSWORD);
  confirm_ = toolkit_owned<wxTextCtrl>(this, wxID_ANY, wxString(), wxDefaultPosition,
                                       wxSize(220, -1), wxTE_PASSWORD);
  const int label_flags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL;
  form->Add(toolkit_owned<wxStaticText>(this, wxID_ANY, "Password:"), 0, label_flags);
  form->Add(password_, 1, wxEXPAND);
  form->Add(toolkit_owned<wxStaticText>(this, wxID_ANY, "Confirm:"), 0, label_flags);
  form->Add(confirm_, 1, wxEXPAND);
  outer->Add(form, 0, wxEXPAND | wxALL, 8);

  auto* row = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  auto* mismatch = toolkit_owned<wxPanel>(this);
  auto* mismatch_row = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  mismatch_row->Add(toolkit_owned<wxStaticBitmap>(mismatch, wxID_ANY, bitmap("passwords_mismatch")),
                    0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  mismatch_row->Add(toolkit_owned<wxStaticText>(mismatch, wxID_ANY, "Passwords don't match"), 0,
                    wxALIGN_CENTER_VERTICAL);
  mismatch->SetSizer(mismatch_row);
  mismatch_ = mismatch;
  ok_ = toolkit_owned<wxButton>(this, wxID_OK, "OK");
  row->Add(mismatch, 1, wxALIGN_CENTER_VERTICAL);
  row->Add(ok_, 0, wxLEFT, 4);
  row->Add(toolkit_owned<wxButton>(this, wxID_CANCEL, "Cancel"), 0, wxLEFT, 4);
  outer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  SetSizerAndFit(outer);
  SetEscapeId(wxID_CANCEL);
  SetAffirmativeId(wxID_OK);
  ok_->SetDefault();

  password_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { update(); });
  confirm_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { update(); });
  update();
  CentreOnParent();
}

PasswordDialog::~PasswordDialog() {
  // The fields' copies go with the dialog.
  password_->ChangeValue(wxString());
  confirm_->ChangeValue(wxString());
}

bool PasswordDialog::mismatch_shown() const {
  return mismatch_->IsShown();
}

std::optional<std::string> PasswordDialog::result() const {
  const wxString password = password_->GetValue();
  if (password.empty() || password != confirm_->GetValue()) return std::nullopt;
  return password.utf8_string();
}

void PasswordDialog::update() {
  const wxString password = password_->GetValue();
  const wxString confirm = confirm_->GetValue();
  ok_->Enable(!password.empty() && password == confirm);
  // Hidden while the confirmation is still a correct beginning of the password.
  const bool mismatch = confirm.length() > password.length() || !password.StartsWith(confirm);
  if (mismatch != mismatch_->IsShown()) {
    mismatch_->Show(mismatch);
    Layout();
  }
}

std::shared_ptr<vesk::async::Future<std::optional<std::string>>> show_password_dlg(
    wxWindow* parent) {
  using Answer = std::optional<std::string>;
  auto future = std::make_shared<vesk::async::Future<Answer>>();
  Answer answer;
  {
    PasswordDialog dialog(parent);
    if (dialog.ShowModal() == wxID_OK) answer = dialog.result();
  }
  WxLoop().call_later(0, [future, answer = std::move(answer)]() mutable {
    future->set(vesk::threads::Result<Answer>{std::move(answer)});
  });
  return future;
}

}  // namespace gui
