// The settings window: the storage account's key pair (checked while it is typed), the bucket,
// the storage options, the optional passwords and, folded away under "Advanced", the service's
// endpoint and how files are sent. It has no OK or Cancel: every change is one configuration
// edit, saved and applied at once.
#pragma once

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/utils.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/cred_check.h"
#include "gui/cred_ui.h"
#include "vesk/async/co.h"
#include "vesk/async/future.h"

class wxButton;
class wxSpinCtrl;
class wxTextCtrl;

namespace gui {

// A check box with a button beside it, and a password held while the box is unticked too. Its
// read value is the password when the box is ticked, else none.
class OptionalPassword : public wxPanel {
 public:
  OptionalPassword(wxWindow* parent, const std::string& label, const std::string& button_label);
  ~OptionalPassword() override;

  // Opening: holds `value` and ticks the box when there is one; signals nothing.
  void preset(const std::optional<std::string>& value);
  std::optional<std::string> read() const;
  // Disables box and button, or enables the box and the button as the box says.
  void enable(bool enabled);
  wxCheckBox* box() const { return box_; }
  wxButton* button() const { return button_; }

  // Whenever the read value may have changed.
  std::function<void()> on_change;

 private:
  static vesk::async::Co<> on_tick(wxWeakRef<OptionalPassword> self);
  static vesk::async::Co<> on_button(wxWeakRef<OptionalPassword> self);
  void update_button();
  void signal() {
    if (on_change) on_change();
  }

  wxCheckBox* box_ = nullptr;
  wxButton* button_ = nullptr;
  std::optional<std::string> value_;
};

// An entry of the bucket choice: an existing bucket, or the creation of one in a region.
struct BucketOption {
  bool create = false;
  std::string name;        // the bucket (existing)
  std::string location;    // a location id of the provider ("us", "eu", ...); creation
  std::string label_word;  // "US-East", "European", ...; empty for another service's entry
  std::string label() const;
};

// The creation entries for `endpoint`: the provider's five datacenters for its own service, one
// entry that asks for a region for any other.
std::vector<BucketOption> creation_options(const vesk::aws::S3Endpoint& endpoint);

class BucketChoice : public wxChoice {
 public:
  explicit BucketChoice(wxWindow* parent);

  // Replaces the entries: one per bucket, then `creation`.
  void fill(const std::vector<std::string>& buckets, std::vector<BucketOption> creation);
  // Adds an entry for `name` at the top.
  void insert_top(const std::string& name);
  // Selects the first entry of bucket `name` and remembers it (signalling on_select_bucket); with
  // none of that name (or no name), nothing is selected.
  void select_bucket(const std::optional<std::string>& name);
  const std::vector<BucketOption>& options() const { return options_; }

  // The remembered bucket, also while the entries are not known yet.
  std::optional<std::string> bucket;
  std::function<void(const std::string&)> on_select_bucket;
  std::function<void(const BucketOption&)> on_select_create;

 private:
  void on_choice();
  std::vector<BucketOption> options_;
};

class SettingsDialog : public wxDialog {
 public:
  // Builds the window from the current configuration; `closed` is set after it has gone.
  SettingsDialog(wxWindow* parent, std::shared_ptr<vesk::async::Future<void>> closed);
  ~SettingsDialog() override;
  // Shows the window centred on its parent, the other windows disabled until it closes.
  void open();

  S3CredChecker& checker() { return checker_; }
  S3CredUi& cred_ui() { return *cred_ui_; }
  BucketChoice* bucket_choice() const { return bucket_choice_; }
  wxCheckBox* encrypt() const { return encrypt_; }
  wxCheckBox* compress() const { return compress_; }
  wxCheckBox* full_redundancy() const { return full_redundancy_; }
  OptionalPassword* custom_key() const { return custom_key_; }
  OptionalPassword* app_password() const { return app_password_; }

  // The advanced part.
  wxChoice* service() const { return service_; }
  wxTextCtrl* endpoint_url() const { return endpoint_url_; }
  wxCheckBox* path_style() const { return path_style_; }
  wxChoice* signature() const { return signature_; }
  wxTextCtrl* region() const { return region_; }
  wxSpinCtrl* transfers() const { return transfers_; }
  wxChoice* storage_class() const { return storage_class_; }
  // The endpoint as the advanced part describes it; none while it can't be used (then the
  // reason is shown below it). It is stored with the key pair, once a check with both passed.
  std::optional<vesk::aws::S3Endpoint> edited_endpoint();
  wxStaticText* endpoint_problem() const { return endpoint_problem_; }

  // One edit of "rrs", "compress", "encrypt", "encryption_key" and "password" from the controls.
  void store_options();
  // One edit of the storage class and the number of transfers.
  void store_transfer_options();

 private:
  wxSizer* build_account_box();
  wxSizer* build_storage_box();
  wxSizer* build_security_box();
  wxWindow* build_advanced();
  void load();
  void connect_handlers();
  void on_status(std::optional<CredStatus> status);
  void update_endpoint_controls();
  static vesk::async::Co<> create_bucket(wxWeakRef<SettingsDialog> self, BucketOption option);

  std::shared_ptr<vesk::async::Future<void>> closed_;
  // The other windows stay disabled while this one is open.
  std::unique_ptr<wxWindowDisabler> disabler_;
  S3CredChecker checker_;
  std::unique_ptr<S3CredUi> cred_ui_;
  BucketChoice* bucket_choice_ = nullptr;
  wxCheckBox* encrypt_ = nullptr;
  wxCheckBox* compress_ = nullptr;
  wxCheckBox* full_redundancy_ = nullptr;
  OptionalPassword* custom_key_ = nullptr;
  OptionalPassword* app_password_ = nullptr;
  wxChoice* service_ = nullptr;
  wxTextCtrl* endpoint_url_ = nullptr;
  wxCheckBox* path_style_ = nullptr;
  wxChoice* signature_ = nullptr;
  wxTextCtrl* region_ = nullptr;
  wxSpinCtrl* transfers_ = nullptr;
  wxChoice* storage_class_ = nullptr;
  wxStaticText* endpoint_problem_ = nullptr;
};

// Shows the settings window over `parent` and answers at once; the future is set on the event
// loop right after the window has been closed.
std::shared_ptr<vesk::async::Future<void>> show_settings_dlg(wxWindow* parent);

}  // namespace gui
