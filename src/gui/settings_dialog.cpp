#include "gui/settings_dialog.h"

#include <wx/collpane.h>
#include <wx/hyperlink.h>
#include <wx/spinctrl.h>
#include <wx/textdlg.h>
#include <wx/wx.h>

#include "appstate/appstate.h"
#include "appstate/values.h"
#include "gui/desktop_open.h"
#include "gui/images.h"
#include "gui/password_dialog.h"
#include "gui/wx_loop.h"
#include "gui/wx_util.h"
#include "planning/plan.h"
#include "vesk/app/app.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/service.h"
#include "vesk/errors.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/format.h"
#include "vesk/fs/base.h"
#include "vesk/threads/outcome.h"

namespace gui {

namespace {

using nlohmann::json;
using vesk::format;

constexpr int kGap = 8;
constexpr int kPartGap = 12;

// The provider's datacenters, in the order the choice lists them.
struct Datacenter {
  const char* word;
  const char* location;
};
constexpr Datacenter kDatacenters[] = {
    {"US-East", "us"},          {"US-West", "us_west"}, {"European", "eu"},
    {"Singapore", "singapore"}, {"Japan", "japan"},
};

std::string help_url() {
  auto app = vesk::app::App::get();
  std::string url = app->field("help");
  return url.empty() ? app->website() : url;
}

// A link that the desktop opens, off the GUI thread.
wxHyperlinkCtrl* help_link(wxWindow* parent, const std::string& text) {
  auto* link = toolkit_owned<wxHyperlinkCtrl>(parent, wxID_ANY, wx_text(text), wx_text(help_url()));
  link->Bind(wxEVT_HYPERLINK, [link](wxHyperlinkEvent& event) {
    open_on_desktop(wxGetTopLevelParent(link), event.GetURL().utf8_string(), "the help guide");
  });
  return link;
}

// The image `icon`, `text` and a link to the help page, side by side, as children of `parent`.
wxSizer* link_row(wxWindow* parent, const char* icon, const char* text, const char* link) {
  auto* row = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  row->Add(toolkit_owned<wxStaticBitmap>(parent, wxID_ANY, bitmap(icon)), 0,
           wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  row->Add(toolkit_owned<wxStaticText>(parent, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
  row->Add(help_link(parent, link), 0, wxALIGN_CENTER_VERTICAL);
  return row;
}

}  // namespace

// ---- OptionalPassword -------------------------------------------------------------------------

OptionalPassword::OptionalPassword(wxWindow* parent, const std::string& label,
                                   const std::string& button_label)
    : wxPanel(parent) {
  auto* row = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  box_ = toolkit_owned<wxCheckBox>(this, wxID_ANY, wx_text(label));
  button_ = toolkit_owned<wxButton>(this, wxID_ANY, wx_text(button_label), wxDefaultPosition,
                                    wxDefaultSize, wxBU_EXACTFIT);
  row->Add(box_, 0, wxALIGN_CENTER_VERTICAL);
  row->Add(button_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
  SetSizer(row);
  button_->Disable();
  wxWeakRef<OptionalPassword> self(this);
  box_->Bind(wxEVT_CHECKBOX, [self](wxCommandEvent&) { static_cast<void>(on_tick(self)); });
  button_->Bind(wxEVT_BUTTON, [self](wxCommandEvent&) { static_cast<void>(on_button(self)); });
}

OptionalPassword::~OptionalPassword() {
  if (value_) wipe_secret(*value_);
}

void OptionalPassword::preset(const std::optional<std::string>& value) {
  value_ = value;
  box_->SetValue(value.has_value());
  update_button();
}

std::optional<std::string> OptionalPassword::read() const {
  return box_->GetValue() ? value_ : std::nullopt;
}

void OptionalPassword::enable(bool enabled) {
  box_->Enable(enabled);
  if (enabled) {
    update_button();
  } else {
    button_->Disable();
  }
}

void OptionalPassword::update_button() {
  button_->Enable(box_->IsEnabled() && box_->GetValue() && value_.has_value());
}

vesk::async::Co<> OptionalPassword::on_tick(wxWeakRef<OptionalPassword> self) {
  if (!self) co_return;
  if (!self->box_->GetValue()) {
    // The password stays held: ticking again restores it without asking.
    self->button_->Disable();
    self->signal();
    co_return;
  }
  if (self->value_) {
    self->update_button();
    self->signal();
    co_return;
  }
  auto asked = show_password_dlg(wxGetTopLevelParent(self.get()));
  std::optional<std::string> answer = co_await vesk::async::WAIT(asked);
  if (!self) co_return;
  if (!answer) {
    self->box_->SetValue(false);
    self->button_->Disable();
    co_return;
  }
  self->value_ = std::move(answer);
  self->update_button();
  self->signal();
}

vesk::async::Co<> OptionalPassword::on_button(wxWeakRef<OptionalPassword> self) {
  if (!self) co_return;
  auto asked = show_password_dlg(wxGetTopLevelParent(self.get()));
  std::optional<std::string> answer = co_await vesk::async::WAIT(asked);
  if (!self || !answer) co_return;
  if (self->value_) wipe_secret(*self->value_);
  self->value_ = std::move(answer);
  self->signal();
}

// ---- BucketChoice -----------------------------------------------------------------------------

std::string BucketOption::label() const {
  if (!create) return name;
  if (label_word.empty()) return "New bucket...";
  return format("New bucket in the %s datacenter...", label_word);
}

std::vector<BucketOption> creation_options(const vesk::aws::S3Endpoint& endpoint) {
  std::vector<BucketOption> options;
  if (endpoint.host != vesk::aws::kServiceHost) {
    // Another service names its own regions: the name and the region are asked for.
    options.push_back(BucketOption{true, "", "", ""});
    return options;
  }
  for (const Datacenter& center : kDatacenters) {
    options.push_back(BucketOption{true, "", center.location, center.word});
  }
  return options;
}

BucketChoice::BucketChoice(wxWindow* parent) : wxChoice(parent, wxID_ANY) {
  Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { on_choice(); });
}

void BucketChoice::fill(const std::vector<std::string>& buckets,
                        std::vector<BucketOption> creation) {
  options_.clear();
  for (const std::string& name : buckets) options_.push_back(BucketOption{false, name, "", ""});
  for (BucketOption& option : creation) options_.push_back(std::move(option));
  Clear();
  for (const BucketOption& option : options_) Append(wx_text(option.label()));
}

void BucketChoice::insert_top(const std::string& name) {
  options_.insert(options_.begin(), BucketOption{false, name, "", ""});
  Insert(wx_text(name), 0);
}

void BucketChoice::select_bucket(const std::optional<std::string>& name) {
  if (name) {
    for (size_t i = 0; i < options_.size(); ++i) {
      if (options_[i].create || options_[i].name != *name) continue;
      SetSelection(static_cast<int>(i));
      bucket = name;
      if (on_select_bucket) on_select_bucket(*name);
      return;
    }
  }
  SetSelection(wxNOT_FOUND);
}

void BucketChoice::on_choice() {
  const int index = GetSelection();
  if (index < 0 || static_cast<size_t>(index) >= options_.size()) return;
  const BucketOption option = options_[static_cast<size_t>(index)];
  if (option.create) {
    if (on_select_create) on_select_create(option);
    return;
  }
  bucket = option.name;
  if (on_select_bucket) on_select_bucket(option.name);
}

// ---- SettingsDialog ---------------------------------------------------------------------------

SettingsDialog::SettingsDialog(wxWindow* parent, std::shared_ptr<vesk::async::Future<void>> closed)
    : wxDialog(parent, wxID_ANY, "Brenvik Settings", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX),
      closed_(std::move(closed)) {
  auto* outer = toolkit_owned<wxBoxSizer>(wxVERTICAL);

  auto* help = toolkit_owned<wxPanel>(this);
  help->SetSizer(
      link_row(help, "help", "If you are new to Brenvik, ", "have a look at our help guide"));
  outer->Add(help, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxTOP, kGap);

  outer->Add(build_account_box(), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kGap);
  outer->AddSpacer(kPartGap - kGap);
  outer->Add(build_storage_box(), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kGap);
  outer->AddSpacer(kPartGap - kGap);
  outer->Add(build_security_box(), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kGap);
  outer->AddSpacer(kPartGap - kGap);
  outer->Add(build_advanced(), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kGap);

  auto* footer = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  // The provider's own badge is not ours to ship: our image of a storage service, and a line
  // that says what the program works with.
  footer->Add(toolkit_owned<wxStaticBitmap>(this, wxID_ANY, bitmap("aws-powered")), 0,
              wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  auto* works_with =
      toolkit_owned<wxStaticText>(this, wxID_ANY, "For Amazon S3 and S3-compatible storage");
  works_with->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  footer->Add(works_with, 1, wxALIGN_CENTER_VERTICAL);
  auto* close = toolkit_owned<wxButton>(this, wxID_CLOSE, "Close");
  footer->Add(close, 0, wxALIGN_CENTER_VERTICAL);
  outer->Add(footer, 0, wxEXPAND | wxALL, kGap);
  SetSizerAndFit(outer);
  SetEscapeId(wxID_CLOSE);

  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
    disabler_.reset();
    Hide();
    std::shared_ptr<vesk::async::Future<void>> closed = closed_;
    WxLoop().call_later(0, [closed] { closed->set(vesk::threads::Result<>{}); });
    Destroy();
  });

  load();
  connect_handlers();
}

SettingsDialog::~SettingsDialog() = default;

wxSizer* SettingsDialog::build_account_box() {
  auto* box = toolkit_owned<wxStaticBoxSizer>(wxVERTICAL, this, "Amazon S3 Settings");
  wxWindow* area = box->GetStaticBox();
  auto* form = toolkit_owned<wxFlexGridSizer>(2, 2, 4);
  form->AddGrowableCol(1, 1);
  const appstate::AccessKeys keys = appstate::cfg().settings()->keys;
  cred_ui_ = std::make_unique<S3CredUi>(area, checker_, keys.id, keys.secret, [this] {
    return edited_endpoint().value_or(appstate::cfg().settings()->endpoint);
  });
  cred_ui_->txt_id->SetMinSize(wxSize(280, -1));
  // This window's own entries: too short a pair asks for the keys, and a service that can't be
  // reached says so (the default colours stay).
  auto* login = toolkit_owned<wxPanel>(cred_ui_->status);
  login->SetSizer(link_row(login, "key", "Please enter ", "your S3 credentials"));
  cred_ui_->status->add_entry("login", login);
  cred_ui_->status->add_entry("network", "network_error",
                              "Can't reach the storage service; check the address and the network");
  cred_ui_->status_keys[CredStatus::kShortId] = "login";
  cred_ui_->status_keys[CredStatus::kShortSecret] = "login";
  cred_ui_->status_keys[CredStatus::kNetworkError] = "network";

  bucket_choice_ = toolkit_owned<BucketChoice>(area);
  const int label_flags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL;
  form->Add(toolkit_owned<wxStaticText>(area, wxID_ANY, "Id:"), 0, label_flags);
  form->Add(cred_ui_->txt_id, 1, wxEXPAND);
  form->Add(toolkit_owned<wxStaticText>(area, wxID_ANY, "Secret:"), 0, label_flags);
  form->Add(cred_ui_->txt_secret, 1, wxEXPAND);
  form->AddSpacer(0);
  form->Add(cred_ui_->status, 1, wxEXPAND | wxBOTTOM, 2);
  form->Add(toolkit_owned<wxStaticText>(area, wxID_ANY, "Bucket:"), 0, label_flags);
  form->Add(bucket_choice_, 1, wxEXPAND);
  // The status line keeps its height when it shows nothing.
  cred_ui_->status->SetMinSize(wxSize(-1, cred_ui_->txt_id->GetBestSize().GetHeight()));
  box->AddSpacer(2);
  box->Add(form, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kGap);
  return box;
}

wxSizer* SettingsDialog::build_storage_box() {
  auto* box = toolkit_owned<wxStaticBoxSizer>(wxVERTICAL, this, "Storage Settings");
  wxWindow* area = box->GetStaticBox();
  encrypt_ = toolkit_owned<wxCheckBox>(area, wxID_ANY, "Encrypt uploads with AES-256");
  custom_key_ = toolkit_owned<OptionalPassword>(area, "Use custom encryption key", "Change key");
  compress_ = toolkit_owned<wxCheckBox>(area, wxID_ANY, "Compress uploads with bzip2");
  full_redundancy_ = toolkit_owned<wxCheckBox>(area, wxID_ANY, "Full S3 redundancy (safer)");
  box->Add(encrypt_, 0, wxLEFT | wxRIGHT | wxTOP, kGap);
  box->Add(custom_key_, 0, wxLEFT, kGap + 16);
  box->Add(compress_, 0, wxLEFT | wxRIGHT | wxTOP, kGap);
  box->Add(full_redundancy_, 0, wxLEFT | wxRIGHT | wxTOP | wxBOTTOM, kGap);
  return box;
}

wxSizer* SettingsDialog::build_security_box() {
  auto* box = toolkit_owned<wxStaticBoxSizer>(wxVERTICAL, this, "Application Security");
  wxWindow* area = box->GetStaticBox();
  auto* text = toolkit_owned<wxStaticText>(
      area, wxID_ANY,
      "You can protect Brenvik with a password, so that only someone having that password is "
      "able to start it and access backed up data.\nThis will not intervene with the backups "
      "running on schedule.");
  text->Wrap(360);
  app_password_ = toolkit_owned<OptionalPassword>(area, "Protect this application with a password",
                                                  "Change password");
  box->Add(text, 0, wxLEFT | wxRIGHT | wxTOP, kGap);
  box->Add(app_password_, 0, wxALL, kGap);
  return box;
}

wxWindow* SettingsDialog::build_advanced() {
  auto* pane = toolkit_owned<wxCollapsiblePane>(this, wxID_ANY, "Advanced");
  wxWindow* area = pane->GetPane();
  auto* form = toolkit_owned<wxFlexGridSizer>(2, 2, 4);
  form->AddGrowableCol(1, 1);
  const int label_flags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL;
  auto label = [&](const char* text) {
    form->Add(toolkit_owned<wxStaticText>(area, wxID_ANY, text), 0, label_flags);
  };
  service_ = toolkit_owned<wxChoice>(area, wxID_ANY);
  service_->Append("Amazon S3");
  service_->Append("Another S3-compatible service");
  endpoint_url_ = toolkit_owned<wxTextCtrl>(area, wxID_ANY);
  endpoint_url_->SetHint("https://host[:port]");
  endpoint_problem_ = toolkit_owned<wxStaticText>(area, wxID_ANY, wxString());
  endpoint_problem_->SetForegroundColour(wxColour(170, 0, 0));
  path_style_ = toolkit_owned<wxCheckBox>(area, wxID_ANY, "Address buckets in the path");
  signature_ = toolkit_owned<wxChoice>(area, wxID_ANY);
  signature_->Append("Version 4");
  signature_->Append("Version 2 (older services)");
  region_ = toolkit_owned<wxTextCtrl>(area, wxID_ANY);
  region_->SetHint("learned from the service");
  transfers_ = toolkit_owned<wxSpinCtrl>(area, wxID_ANY, wxString(), wxDefaultPosition,
                                         wxDefaultSize, wxSP_ARROW_KEYS, 1, planning::kMaxTransfers,
                                         planning::kDefaultTransfers);
  storage_class_ = toolkit_owned<wxChoice>(area, wxID_ANY);
  for (const auto& known : vesk::aws::s3::storage_classes()) {
    storage_class_->Append(wx_text(std::string(known.label)));
  }
  label("Service:");
  form->Add(service_, 1, wxEXPAND);
  label("Endpoint:");
  form->Add(endpoint_url_, 1, wxEXPAND);
  form->AddSpacer(0);
  form->Add(endpoint_problem_, 1, wxEXPAND);
  form->AddSpacer(0);
  form->Add(path_style_, 0);
  label("Signature:");
  form->Add(signature_, 1, wxEXPAND);
  label("Region:");
  form->Add(region_, 1, wxEXPAND);
  label("Parallel transfers:");
  form->Add(transfers_, 0);
  label("Storage class:");
  form->Add(storage_class_, 1, wxEXPAND);
  auto* sizer = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  sizer->Add(form, 1, wxEXPAND | wxALL, 4);
  area->SetSizer(sizer);
  pane->Bind(wxEVT_COLLAPSIBLEPANE_CHANGED, [this](wxCollapsiblePaneEvent&) { Fit(); });
  return pane;
}

void SettingsDialog::load() {
  std::shared_ptr<const appstate::Settings> settings = appstate::cfg().settings();
  bucket_choice_->bucket = settings->bucket;
  full_redundancy_->SetValue(!settings->rrs);
  compress_->SetValue(settings->compress);
  encrypt_->SetValue(settings->encrypt);
  custom_key_->preset(settings->encryption_key);
  app_password_->preset(settings->password);
  custom_key_->enable(encrypt_->GetValue());

  const vesk::aws::S3Endpoint& endpoint = settings->endpoint;
  const bool provider = endpoint.host == vesk::aws::kServiceHost;
  service_->SetSelection(provider ? 0 : 1);
  endpoint_url_->ChangeValue(provider ? wxString() : wx_text(appstate::endpoint_url(endpoint)));
  path_style_->SetValue(endpoint.path_style);
  signature_->SetSelection(endpoint.signature == vesk::aws::SignatureVersion::kV4 ? 0 : 1);
  region_->ChangeValue(wx_text(endpoint.region.value_or("")));
  transfers_->SetValue(settings->transfers);
  const auto& classes = vesk::aws::s3::storage_classes();
  for (size_t i = 0; i < classes.size(); ++i) {
    if (classes[i].name == settings->storage_class)
      storage_class_->SetSelection(static_cast<int>(i));
  }
  storage_class_->Enable(!settings->rrs);
  update_endpoint_controls();

  bucket_choice_->Disable();
  checker_.on_status_change([this](std::optional<CredStatus> status) { on_status(status); });
  cred_ui_->on_input();
}

void SettingsDialog::connect_handlers() {
  encrypt_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    custom_key_->enable(encrypt_->GetValue());
    store_options();
  });
  compress_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { store_options(); });
  full_redundancy_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    storage_class_->Enable(full_redundancy_->GetValue());
    store_options();
  });
  custom_key_->on_change = [this] { store_options(); };
  app_password_->on_change = [this] { store_options(); };
  bucket_choice_->on_select_bucket = [](const std::string& name) {
    appstate::cfg().edit([&](json& data) { data[appstate::kBucket] = name; });
  };
  bucket_choice_->on_select_create = [this](const BucketOption& option) {
    static_cast<void>(create_bucket(this, option));
  };
  // A changed endpoint is checked with the keys, and stored with them once the check passes.
  auto recheck = [this] {
    update_endpoint_controls();
    cred_ui_->on_input();
  };
  service_->Bind(wxEVT_CHOICE, [recheck](wxCommandEvent&) { recheck(); });
  endpoint_url_->Bind(wxEVT_TEXT, [recheck](wxCommandEvent&) { recheck(); });
  path_style_->Bind(wxEVT_CHECKBOX, [recheck](wxCommandEvent&) { recheck(); });
  signature_->Bind(wxEVT_CHOICE, [recheck](wxCommandEvent&) { recheck(); });
  region_->Bind(wxEVT_TEXT, [recheck](wxCommandEvent&) { recheck(); });
  transfers_->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { store_transfer_options(); });
  storage_class_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { store_transfer_options(); });
}

std::optional<vesk::aws::S3Endpoint> SettingsDialog::edited_endpoint() {
  vesk::aws::S3Endpoint endpoint;
  std::string problem;
  try {
    if (service_->GetSelection() == 1) {
      const std::string url = endpoint_url_->GetValue().Strip(wxString::both).utf8_string();
      if (url.empty())
        throw vesk::ValueError("Enter the service's address, as https://host[:port]");
      appstate::parse_endpoint_url(url, endpoint);
    }
    endpoint.path_style = path_style_->GetValue();
    endpoint.signature = signature_->GetSelection() == 1 ? vesk::aws::SignatureVersion::kV2
                                                         : vesk::aws::SignatureVersion::kV4;
    const std::string region = region_->GetValue().Strip(wxString::both).utf8_string();
    if (!region.empty()) endpoint.region = region;
    endpoint.validate();
  } catch (const vesk::ValueError& e) {
    problem = e.message();
  }
  if (endpoint_problem_->GetLabel() != wx_text(problem)) {
    endpoint_problem_->SetLabel(wx_text(problem));
    endpoint_problem_->Wrap(300);
    Layout();
  }
  if (!problem.empty()) return std::nullopt;
  return endpoint;
}

void SettingsDialog::update_endpoint_controls() {
  endpoint_url_->Enable(service_->GetSelection() == 1);
}

void SettingsDialog::on_status(std::optional<CredStatus> status) {
  if (status != CredStatus::kOk) {
    bucket_choice_->Disable();
    return;
  }
  const std::optional<Creds>& passed = checker_.checked_creds();
  bucket_choice_->Enable();
  bucket_choice_->fill(checker_.buckets(), creation_options(passed->endpoint));
  // The pair (and the endpoint) that passed becomes the account before a bucket of it is chosen.
  // A failure is reported here: the check loop that called goes on.
  try {
    appstate::cfg().edit([&](json& data) {
      data[appstate::kS3Cred] = {{"id", passed->id}, {"secret", passed->secret}};
      appstate::store_endpoint(data, passed->endpoint);
    });
  } catch (...) {
    vesk::excepthook::handle_uncaught(std::current_exception());
    return;
  }
  bucket_choice_->select_bucket(bucket_choice_->bucket);
}

void SettingsDialog::store_options() {
  appstate::cfg().edit([&](json& data) {
    data[appstate::kRrs] = !full_redundancy_->GetValue();
    data[appstate::kCompress] = compress_->GetValue();
    data[appstate::kEncrypt] = encrypt_->GetValue();
    std::optional<std::string> key = custom_key_->read();
    data[appstate::kEncryptionKey] = key ? json(*key) : json();
    std::optional<std::string> password = app_password_->read();
    data[appstate::kPassword] = password ? json(*password) : json();
  });
}

void SettingsDialog::store_transfer_options() {
  const int chosen = storage_class_->GetSelection();
  const auto& classes = vesk::aws::s3::storage_classes();
  appstate::cfg().edit([&](json& data) {
    data[appstate::kTransfers] = transfers_->GetValue();
    if (chosen >= 0 && static_cast<size_t>(chosen) < classes.size()) {
      data[appstate::kStorageClass] = std::string(classes[static_cast<size_t>(chosen)].name);
    }
  });
}

vesk::async::Co<> SettingsDialog::create_bucket(wxWeakRef<SettingsDialog> self,
                                                BucketOption option) {
  if (!self) co_return;
  BucketChoice* choice = self->bucket_choice_;
  const bool other_service = option.label_word.empty();
  const std::string title = other_service
                                ? std::string("New bucket")
                                : format("New bucket in the %s datacenter", option.label_word);
  std::string name;
  {
    wxTextEntryDialog ask(self.get(), "Enter unique name for the new bucket:", wx_text(title));
    if (ask.ShowModal() == wxID_OK) name = ask.GetValue().Strip(wxString::both).utf8_string();
  }
  std::optional<std::string> region;
  if (!name.empty() && other_service) {
    // Left to us: another service's regions are its own, so the region is typed in.
    const vesk::aws::S3Endpoint endpoint = self->checker_.checked_creds()
                                               ? self->checker_.checked_creds()->endpoint
                                               : appstate::cfg().settings()->endpoint;
    wxTextEntryDialog ask(self.get(), "Region of the new bucket (empty: the service's default):",
                          wx_text(title), wx_text(endpoint.region.value_or("")));
    if (ask.ShowModal() == wxID_OK) {
      region = ask.GetValue().Strip(wxString::both).utf8_string();
    } else {
      name.clear();
    }
  }
  if (name.empty()) {
    choice->select_bucket(choice->bucket);
    co_return;
  }
  if (option.location != "us") name = vesk::fs::fold_case(name);
  choice->Disable();
  auto creating = vesk::async::defer_to_thread([name, location = option.location, region] {
    if (region) {
      vesk::aws::s3::Bucket::create_in_region(name, *region);
    } else {
      vesk::aws::s3::Bucket::create(name, std::nullopt, location);
    }
  });
  std::exception_ptr failure;
  try {
    co_await vesk::async::WAIT(creating);
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    std::optional<std::string> selected = choice->bucket;
    if (!failure) {
      choice->insert_top(name);
      selected = name;
    }
    choice->select_bucket(selected);
    choice->Enable();
  }
  // To the error report, which shows the service's code and message.
  if (failure) std::rethrow_exception(failure);
}

void SettingsDialog::open() {
  CentreOnParent();
  Show();
  disabler_ = std::make_unique<wxWindowDisabler>(this);
  cred_ui_->txt_id->SetFocus();  // where a new user starts
  cred_ui_->txt_id->SetInsertionPointEnd();
}

std::shared_ptr<vesk::async::Future<void>> show_settings_dlg(wxWindow* parent) {
  auto closed = std::make_shared<vesk::async::Future<void>>();
  toolkit_owned<SettingsDialog>(parent, closed)->open();
  return closed;
}

}  // namespace gui
