/*
 * Builds the Id and Secret fields with their status line and keeps them in step with the checker.
 * An edit in either field runs on_input(), which hands both texts and the endpoint to the checker.
 * The checker answers through the handler added in the constructor, and show_status() then colours
 * the fields and picks the status entry. StatusLine holds its entries as children in one sizer and
 * shows the one whose key matches.
 */
#include "gui/cred_ui.h"

#include <wx/wx.h>

#include "gui/images.h"
#include "gui/wx_util.h"

namespace gui {

namespace {

const wxColour kYellow(255, 255, 170);
const wxColour kRed(255, 200, 200);
const wxColour kGreen(200, 255, 200);

void paint(wxTextCtrl* field, const std::optional<wxColour>& colour) {
  // wxNullColour gives the field its default colour back.
  field->SetBackgroundColour(colour ? *colour : wxNullColour);
  field->Refresh();
}

}  // namespace

StatusLine::StatusLine(wxWindow* parent) : wxPanel(parent) {
  SetSizer(toolkit_owned<wxBoxSizer>(wxHORIZONTAL));
}

void StatusLine::add_entry(const std::string& key, const std::string& icon,
                           const std::string& text) {
  add_entry(key, icon_label(this, icon, text));
}

void StatusLine::add_entry(const std::string& key, wxWindow* content) {
  // A sizer gives hidden windows no room, so the entry shown later takes the whole line.
  content->Hide();
  GetSizer()->Add(content, 0, wxALIGN_CENTER_VERTICAL);
  entries_[key] = content;
}

void StatusLine::show(const std::optional<std::string>& key) {
  for (auto& [name, content] : entries_) content->Show(key && name == *key);
  // An unknown key hides every entry, and shown() then gives none.
  shown_ = key && entries_.contains(*key) ? key : std::nullopt;
  Layout();
  // Entries differ in width, so the parent has to place the line again too.
  if (GetParent()) GetParent()->Layout();
}

wxWindow* icon_label(wxWindow* parent, const std::string& icon, const std::string& text) {
  auto* panel = toolkit_owned<wxPanel>(parent);
  auto* row = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  row->Add(toolkit_owned<wxStaticBitmap>(panel, wxID_ANY, bitmap(icon)), 0,
           wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  row->Add(toolkit_owned<wxStaticText>(panel, wxID_ANY, wx_text(text)), 0, wxALIGN_CENTER_VERTICAL);
  panel->SetSizer(row);
  return panel;
}

// Empty FieldColours (kChecking) and no FieldColours at all (kNetworkError) look the same on
// screen: show_status() gives both fields the default colour for either.
std::optional<S3CredUi::FieldColours> S3CredUi::colours_for(CredStatus status) {
  switch (status) {
    case CredStatus::kShortId:
      return FieldColours{kYellow, kYellow};
    case CredStatus::kShortSecret:
      return FieldColours{std::nullopt, kYellow};
    case CredStatus::kChecking:
      return FieldColours{};
    case CredStatus::kOk:
      return FieldColours{kGreen, kGreen};
    case CredStatus::kDeniedId:
      return FieldColours{kRed, std::nullopt};
    case CredStatus::kDeniedSecret:
      return FieldColours{std::nullopt, kRed};
    case CredStatus::kNetworkError:
      return std::nullopt;
  }
  return std::nullopt;
}

S3CredUi::S3CredUi(wxWindow* parent, S3CredChecker& checker, const std::string& id,
                   const std::string& secret, std::function<vesk::aws::S3Endpoint()> endpoint)
    : checker_(checker), endpoint_(std::move(endpoint)) {
  txt_id = toolkit_owned<wxTextCtrl>(parent, wxID_ANY, wx_text(id));
  txt_secret = toolkit_owned<wxTextCtrl>(parent, wxID_ANY, wx_text(secret), wxDefaultPosition,
                                         wxDefaultSize, wxTE_PASSWORD);
  status = toolkit_owned<StatusLine>(parent);
  status->add_entry("wait", "wait", "Checking your credentials...");
  status->add_entry("ok", "access_granted", "Access granted");
  status->add_entry("denied", "access_denied", "Access denied");
  status_keys = {{CredStatus::kChecking, "wait"},
                 {CredStatus::kOk, "ok"},
                 {CredStatus::kDeniedId, "denied"},
                 {CredStatus::kDeniedSecret, "denied"}};
  // Bound after the fields have their preset texts, so building them starts no check; that takes
  // an edit or a call to on_input().
  txt_id->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { on_input(); });
  txt_secret->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { on_input(); });
  // The handler keeps `this` and the checker has no call to remove it, so the checker must not
  // report once this object is gone.
  checker_.on_status_change([this](std::optional<CredStatus> changed) { show_status(changed); });
}

void S3CredUi::on_input() {
  std::string secret = txt_secret->GetValue().Strip(wxString::both).utf8_string();
  checker_.set_creds({txt_id->GetValue().Strip(wxString::both).utf8_string(), secret,
                      endpoint_ ? endpoint_() : vesk::aws::S3Endpoint{}});
  // The checker was given a copy; this overwrites the one left here.
  wipe_secret(secret);
  checker_.on_input();
}

void S3CredUi::show_status(std::optional<CredStatus> changed) {
  std::optional<FieldColours> colours = changed ? colours_for(*changed) : std::nullopt;
  paint(txt_id, colours ? colours->id : std::nullopt);
  paint(txt_secret, colours ? colours->secret : std::nullopt);
  std::optional<std::string> key;
  if (changed) {
    // The constructor maps neither the two short statuses nor kNetworkError, so they leave the
    // line empty unless the owner adds keys to status_keys.
    if (auto found = status_keys.find(*changed); found != status_keys.end()) key = found->second;
  }
  status->show(key);
}

}  // namespace gui
