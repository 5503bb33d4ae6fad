// The settings window, its live key check and the password dialog: the check's rules with a
// scripted checker, then the window against the local S3 server and a service that never
// answers.
#include "gui/settings_dialog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/spinctrl.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "appstate/config_file.h"
#include "gui/password_dialog.h"
#include "gui_support.h"
#include "support/s3_server.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/context/state.h"

namespace {

using gui::CredStatus;
using gui_testing::ModalAnswers;
using gui_testing::pump_until;

// ---- the check's rules, with a scripted check ---------------------------------------------------

class CheckerTest : public ::testing::Test {
 protected:
  void SetUp() override { gui_testing::ensure_app(); }
};

TEST_F(CheckerTest, ShortInputIsClassifiedWithoutACheck) {
  struct Case {
    size_t id;
    size_t secret;
    CredStatus expected;
  };
  const Case cases[] = {
      {0, 0, CredStatus::kShortId},
      {14, 40, CredStatus::kShortId},
      {15, 19, CredStatus::kShortSecret},
      {15, 20, CredStatus::kChecking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << "/" << c.secret);
    // The check may outlive the checker on its worker: it holds what it counts.
    auto checks = std::make_shared<std::atomic<int>>(0);
    gui::S3CredChecker checker([checks](const gui::Creds&) {
      ++*checks;
      return gui::CheckResult{CredStatus::kOk, {}};
    });
    checker.set_creds({std::string(c.id, 'I'), std::string(c.secret, 's'), {}});
    checker.on_input();
    EXPECT_EQ(checker.status(), c.expected);
    if (c.expected == CredStatus::kChecking) {
      EXPECT_TRUE(pump_until([&] { return checker.status() == CredStatus::kOk; }));
      EXPECT_EQ(checks->load(), 1);
    } else {
      gui_testing::pump_for(0.2);
      EXPECT_EQ(checks->load(), 0);
    }
  }
}

// Input that changes while a check runs: the answer for the old pair is dropped, the next check
// starts no sooner than the spacing after the previous one ended, and only the final pair's
// result is shown. A network failure leaves the loop working.
TEST_F(CheckerTest, StaleAnswersAreDroppedAndChecksAreSpaced) {
  const double spacing = 0.5;
  std::vector<std::string> checked;
  std::vector<std::chrono::steady_clock::time_point> started, ended;
  std::mutex mutex;
  gui::S3CredChecker checker(
      [&](const gui::Creds& creds) {
        {
          std::lock_guard lock(mutex);
          checked.push_back(creds.secret);
          started.push_back(std::chrono::steady_clock::now());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard lock(mutex);
        ended.push_back(std::chrono::steady_clock::now());
        if (creds.secret.starts_with("offline"))
          return gui::CheckResult{CredStatus::kNetworkError, {}};
        if (creds.secret.starts_with("wrong"))
          return gui::CheckResult{CredStatus::kDeniedSecret, {}};
        return gui::CheckResult{CredStatus::kOk, {"b1", "b2"}};
      },
      spacing);
  std::vector<std::string> seen;
  checker.on_status_change([&](std::optional<CredStatus> status) {
    seen.push_back(std::string(status ? gui::status_name(*status) : "none"));
  });
  const std::string id(20, 'I');
  checker.set_creds({id, "wrong-secret-0000000000000", {}});
  checker.on_input();
  gui_testing::pump_for(0.05);  // the first check runs now
  checker.set_creds({id, "right-secret-0000000000000", {}});
  checker.on_input();  // still "checking": nothing signalled
  ASSERT_TRUE(pump_until([&] { return checker.status() == CredStatus::kOk; }, 5));
  EXPECT_EQ(seen, (std::vector<std::string>{"checking", "ok"}));
  EXPECT_EQ(checker.buckets(), (std::vector<std::string>{"b1", "b2"}));
  ASSERT_EQ(checked.size(), 2u);
  EXPECT_GE(std::chrono::duration<double>(started[1] - ended[0]).count(), spacing - 0.02);

  checker.set_creds({id, "offline-secret-00000000000", {}});
  checker.on_input();
  ASSERT_TRUE(pump_until([&] { return checker.status() == CredStatus::kNetworkError; }, 5));
  checker.set_creds({id, "right-secret-0000000000000", {}});
  checker.on_input();
  ASSERT_TRUE(pump_until([&] { return checker.status() == CredStatus::kOk; }, 5))
      << "the loop goes on after a network error";
}

// ---- the password dialog ------------------------------------------------------------------------

TEST(PasswordDialogTest, OkOnlyForTwoEqualEntriesAndTheMismatchLineOnlyForAWrongBeginning) {
  gui_testing::ensure_app();
  struct Case {
    const char* password;
    const char* confirm;
    bool ok;
    bool mismatch;
  };
  const Case cases[] = {
      {"", "", false, false},
      {"secret", "", false, false},
      {"secret", "s", false, false},
      {"secret", "sx", false, true},
      {"secret", "x", false, true},
      {"secret", "secrets", false, true},
      {"secret", "secret", true, false},
      {"", "x", false, true},
  };
  gui::PasswordDialog dialog(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password) + " / " + c.confirm);
    dialog.password()->SetValue(c.password);
    dialog.confirm()->SetValue(c.confirm);
    EXPECT_EQ(dialog.ok_button()->IsEnabled(), c.ok);
    EXPECT_EQ(dialog.mismatch_shown(), c.mismatch);
    EXPECT_EQ(dialog.result().has_value(), c.ok);
  }
}

// Answers the password dialog with `password` typed into both fields (or different texts).
ModalAnswers::Answer set_password(const std::string& password, const std::string& confirm) {
  return [password, confirm](wxDialog* dialog) {
    auto* passwords = dynamic_cast<gui::PasswordDialog*>(dialog);
    if (!passwords) return static_cast<int>(wxID_CANCEL);
    passwords->password()->SetValue(wxString::FromUTF8(password));
    passwords->confirm()->SetValue(wxString::FromUTF8(confirm));
    // OK is refused while the entries differ: the dialog is then left another way.
    return static_cast<int>(passwords->ok_button()->IsEnabled() ? wxID_OK : wxID_CANCEL);
  };
}

// ---- the window ---------------------------------------------------------------------------------

class SettingsDialogTest : public testing_support::S3ServerTest {
 protected:
  void TearDown() override {
    for (wxWindow* window : wxTopLevelWindows) window->Destroy();
    pump_until([] { return wxTopLevelWindows.empty(); }, 5);
  }

  gui::SettingsDialog* open() {
    closed_ = gui::show_settings_dlg(nullptr);
    return gui_testing::find_top<gui::SettingsDialog>();
  }

  // config.json as it is now, and what it holds, decrypted.
  static std::string saved_text() {
    std::ifstream in(appstate::cfg().fn());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static nlohmann::json saved() {
    return appstate::decode_config_file(saved_text(), *appstate::cfg().key_file().read());
  }

  static void type(wxTextCtrl* field, const std::string& text) {
    field->SetValue(wxString::FromUTF8(text));  // as typing does, with its text event
  }

  static void choose(wxChoice* choice, int index) {
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetInt(index);
    event.SetEventObject(choice);
    choice->ProcessWindowEvent(event);
  }

  static void tick(wxCheckBox* box, bool value) {
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetInt(value);
    event.SetEventObject(box);
    box->ProcessWindowEvent(event);
  }

  static bool waits_for(gui::SettingsDialog* dialog, CredStatus status, double seconds = 15) {
    return pump_until([&] { return dialog->checker().status() == status; }, seconds);
  }

  std::shared_ptr<vesk::async::Future<void>> closed_;
};

std::optional<wxColour> colour_of(wxTextCtrl* field) {
  wxColour colour = field->GetBackgroundColour();
  if (!field->UseBgCol()) return std::nullopt;
  return colour;
}

// The status walks through its states as the keys are typed, with the fields' colours and the
// status line of each; the right pair fills the bucket choice and is stored.
TEST_F(SettingsDialogTest, TypingWalksTheStatusThroughItsStates) {
  gui_testing::use_bucket(server(), "brenvik-settings-walk");
  appstate::cfg().edit([](nlohmann::json& data) {
    data["s3_cred"] = {{"id", ""}, {"secret", ""}};
  });
  gui::SettingsDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  gui::S3CredUi& ui = dialog->cred_ui();
  const std::string id = server().extra_keys().access_key;
  const std::string secret = server().extra_keys().secret_key;
  const wxColour yellow(255, 255, 170), red(255, 200, 200), green(200, 255, 200);
  struct Step {
    std::string id;
    std::string secret;
    CredStatus status;
    std::optional<wxColour> id_colour;
    std::optional<wxColour> secret_colour;
    std::optional<std::string> line;
  };
  const Step steps[] = {
      {"SHORTID", secret, CredStatus::kShortId, yellow, yellow, "login"},
      {id, "short", CredStatus::kShortSecret, std::nullopt, yellow, "login"},
      {id, "wrong/secret/0123456789abcdefghijklmn", CredStatus::kDeniedSecret, std::nullopt, red,
       "denied"},
      {"UNKNOWNKEY0000000001", secret, CredStatus::kDeniedId, red, std::nullopt, "denied"},
      {id, secret, CredStatus::kOk, green, green, "ok"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(gui::status_name(step.status)));
    type(ui.txt_id, step.id);
    type(ui.txt_secret, step.secret);
    if (step.status != CredStatus::kShortId && step.status != CredStatus::kShortSecret) {
      EXPECT_EQ(dialog->checker().status(), CredStatus::kChecking);
      EXPECT_EQ(ui.status->shown(), "wait");
    }
    ASSERT_TRUE(waits_for(dialog, step.status));
    EXPECT_EQ(colour_of(ui.txt_id), step.id_colour);
    EXPECT_EQ(colour_of(ui.txt_secret), step.secret_colour);
    EXPECT_EQ(ui.status->shown(), step.line);
    EXPECT_EQ(dialog->bucket_choice()->IsEnabled(), step.status == CredStatus::kOk);
  }
  EXPECT_EQ(saved()["s3_cred"], (nlohmann::json{{"id", id}, {"secret", secret}}));
  // The server's buckets, the stored one selected, then the entry that makes one.
  gui::BucketChoice* choice = dialog->bucket_choice();
  ASSERT_GE(choice->GetCount(), 2u);
  EXPECT_EQ(choice->GetStringSelection(), "brenvik-settings-walk");
  EXPECT_EQ(choice->GetString(choice->GetCount() - 1), "New bucket...");
}

// Choosing a bucket and ticking options writes config.json at once; a bucket made from the
// choice is created on the server, listed first and chosen; opening and closing alone writes
// nothing.
TEST_F(SettingsDialogTest, ChangesAreSavedAtOnce) {
  gui_testing::use_bucket(server(), "brenvik-settings-one");
  vesk::aws::s3::Bucket::create("brenvik-settings-two");
  appstate::cfg().edit([](nlohmann::json& data) { data["compress"] = true; });
  const std::string before = saved_text();
  {
    gui::SettingsDialog* dialog = open();
    ASSERT_TRUE(waits_for(dialog, CredStatus::kOk));
    dialog->Close();
    ASSERT_TRUE(pump_until([&] { return closed_->done(); }));
  }
  EXPECT_EQ(saved_text(), before) << "nothing changed, nothing written";

  gui::SettingsDialog* dialog = open();
  ASSERT_TRUE(waits_for(dialog, CredStatus::kOk));
  gui::BucketChoice* choice = dialog->bucket_choice();
  const int two = choice->FindString("brenvik-settings-two");
  ASSERT_NE(two, wxNOT_FOUND);
  choose(choice, two);
  EXPECT_EQ(saved()["bucket"], "brenvik-settings-two");
  tick(dialog->compress(), false);
  EXPECT_EQ(saved()["compress"], false);
  tick(dialog->full_redundancy(), false);
  EXPECT_EQ(saved()["rrs"], true);
  EXPECT_FALSE(dialog->storage_class()->IsEnabled()) << "reduced redundancy wins over the class";
  tick(dialog->full_redundancy(), true);
  choose(dialog->storage_class(), 1);
  EXPECT_EQ(saved()["storage_class"], "STANDARD_IA");
  dialog->transfers()->SetValue(7);
  wxSpinEvent spin(wxEVT_SPINCTRL, dialog->transfers()->GetId());
  dialog->transfers()->ProcessWindowEvent(spin);
  EXPECT_EQ(saved()["transfers"], 7);
  EXPECT_EQ(appstate::cfg().settings()->storage_class, "STANDARD_IA") << "applied as well";

  // A new bucket: the name is folded to lower case, it is made and chosen.
  ModalAnswers answers;
  answers.then_text("Brenvik-Settings-New").then_text("");
  choose(choice, static_cast<int>(choice->GetCount()) - 1);
  ASSERT_TRUE(pump_until([&] { return choice->GetString(0) == "brenvik-settings-new"; }));
  EXPECT_EQ(answers.seen()[0].title, "New bucket");
  EXPECT_EQ(choice->GetStringSelection(), "brenvik-settings-new");
  EXPECT_TRUE(choice->IsEnabled());
  EXPECT_EQ(saved()["bucket"], "brenvik-settings-new");
  EXPECT_TRUE(vesk::aws::s3::Bucket::get("brenvik-settings-new").exists());

  // Cancelled: the chosen bucket is selected again.
  ModalAnswers cancelled;
  cancelled.then(wxID_CANCEL);
  choose(choice, static_cast<int>(choice->GetCount()) - 1);
  EXPECT_EQ(choice->GetStringSelection(), "brenvik-settings-new");
}

// The optional passwords: a cancelled or mismatched dialog leaves the box unticked and nothing
// set; a custom key and an application password set through the dialog are stored, the key is
// what the next run encrypts with, and the saved file holds the password the next start asks for.
TEST_F(SettingsDialogTest, PasswordsSetThroughTheDialogTakeEffect) {
  gui_testing::use_bucket(server(), "brenvik-settings-passwords");
  appstate::cfg().edit([](nlohmann::json& data) { data["encrypt"] = true; });
  gui::SettingsDialog* dialog = open();
  ASSERT_TRUE(waits_for(dialog, CredStatus::kOk));
  gui::OptionalPassword* protect = dialog->app_password();
  {
    ModalAnswers answers;
    answers.then(set_password("one", "two"));  // the entries differ: OK is refused
    tick(protect->box(), true);
    ASSERT_TRUE(pump_until([&] { return answers.left() == 0; }));
    gui_testing::pump_for(0.1);
    EXPECT_FALSE(protect->box()->GetValue());
    EXPECT_FALSE(protect->button()->IsEnabled());
    EXPECT_TRUE(saved()["password"].is_null());
  }
  {
    ModalAnswers answers;
    answers.then(set_password("n3w custom key", "n3w custom key"))
        .then(set_password("app pass", "app pass"));
    tick(dialog->custom_key()->box(), true);
    ASSERT_TRUE(pump_until([] { return saved()["encryption_key"] == "n3w custom key"; }));
    tick(protect->box(), true);
    ASSERT_TRUE(pump_until([] { return saved()["password"] == "app pass"; }));
    EXPECT_TRUE(protect->button()->IsEnabled());
  }
  EXPECT_EQ(appstate::cfg().settings()->codec_options().passwd, "n3w custom key")
      << "what the next run encrypts with";

  // Unticking encryption disables the key's control and keeps the key; ticking it again brings
  // the control back with its box still ticked.
  tick(dialog->encrypt(), false);
  EXPECT_FALSE(dialog->custom_key()->box()->IsEnabled());
  EXPECT_EQ(saved()["encryption_key"], "n3w custom key");
  tick(dialog->encrypt(), true);
  EXPECT_TRUE(dialog->custom_key()->box()->IsEnabled());
  EXPECT_TRUE(dialog->custom_key()->box()->GetValue());

  // Unticking keeps the password in memory; ticking again restores it without a question.
  tick(protect->box(), false);
  EXPECT_TRUE(saved()["password"].is_null());
  ModalAnswers none;
  tick(protect->box(), true);
  EXPECT_EQ(saved()["password"], "app pass");
  EXPECT_TRUE(none.seen().empty());
}

// A stored bucket the keys can't list is shown unselected.
TEST_F(SettingsDialogTest, AnUnknownStoredBucketIsNotSelected) {
  gui_testing::use_bucket(server(), "brenvik-settings-known");
  appstate::cfg().edit([](nlohmann::json& data) { data["bucket"] = "brenvik-not-on-the-server"; });
  gui::SettingsDialog* dialog = open();
  ASSERT_TRUE(waits_for(dialog, CredStatus::kOk));
  EXPECT_EQ(dialog->bucket_choice()->GetSelection(), wxNOT_FOUND);
  EXPECT_EQ(saved()["bucket"], "brenvik-not-on-the-server");
}

// A listening socket that never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(fd_, 16);
    socklen_t size = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A service that doesn't answer gives "network-error" after the check's time limit, and the
// window keeps handling events meanwhile; the endpoint being edited is the one checked, and a
// broken address is explained instead of checked.
TEST_F(SettingsDialogTest, AServiceThatDoesNotAnswerGivesANetworkError) {
  gui_testing::use_bucket(server(), "brenvik-settings-silent");
  vesk::context::StateScope scope(vesk::context::State::get()->child());
  gui::cred_check_timeout().set(1.0);
  SilentServer silent;
  gui::SettingsDialog* dialog = open();
  ASSERT_TRUE(waits_for(dialog, CredStatus::kOk));
  const nlohmann::json endpoint_before = appstate::cfg()["s3_endpoint"];

  type(dialog->endpoint_url(), "http://bad host");
  EXPECT_FALSE(dialog->endpoint_problem()->GetLabel().empty());
  type(dialog->endpoint_url(), "http://127.0.0.1:" + std::to_string(silent.port()));
  EXPECT_TRUE(dialog->endpoint_problem()->GetLabel().empty());
  ASSERT_TRUE(waits_for(dialog, CredStatus::kChecking, 1));
  auto last = std::chrono::steady_clock::now();
  double longest_gap = 0;
  ASSERT_TRUE(pump_until(
      [&] {
        auto now = std::chrono::steady_clock::now();
        longest_gap = std::max(longest_gap, std::chrono::duration<double>(now - last).count());
        last = now;
        return dialog->checker().status() == CredStatus::kNetworkError;
      },
      10));
  EXPECT_LT(longest_gap, 0.2) << "the window must not freeze while the check waits";
  EXPECT_EQ(dialog->cred_ui().status->shown(), "network");
  EXPECT_FALSE(dialog->bucket_choice()->IsEnabled());
  EXPECT_EQ(appstate::cfg()["s3_endpoint"], endpoint_before)
      << "an endpoint that failed isn't stored";

  // Back to the server: the next input is checked again.
  type(dialog->endpoint_url(), "http://127.0.0.1:" + std::to_string(server().port()));
  ASSERT_TRUE(waits_for(dialog, CredStatus::kOk));
}

}  // namespace
