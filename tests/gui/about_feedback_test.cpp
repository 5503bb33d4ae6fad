// The windows of the Help menu: the about box (identity, copyright sign, links through the
// desktop) and the feedback form against a scripted receiver (success, a 500 reply, no endpoint).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/html/htmlwin.h>
#include <wx/weakref.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "appstate/appstate.h"
#include "appstate/values.h"
#include "gui/about_window.h"
#include "gui/feedback_window.h"
#include "gui_support.h"
#include "support/script_server.h"
#include "support/temp_dir.h"

namespace {

using gui_testing::ModalAnswers;
using gui_testing::pump_until;

// Limit for each pump_until() here, so a window or reply that never comes fails the test instead
// of hanging it.
constexpr double kWait = 10;

// Runs the button's handlers before returning, so a caller can check at once what they did. A
// hand-made event carries no source, hence SetEventObject(). Being a command event, it also climbs
// to the parents if the button doesn't handle it.
void click(wxButton* button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->ProcessWindowEvent(event);
}

// A file that can't be opened gives an empty string, not an error, so callers may poll for one
// that doesn't exist yet.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<gui::FeedbackFrame*> open_forms() {
  std::vector<gui::FeedbackFrame*> forms;
  for (wxWindow* window : wxTopLevelWindows) {
    auto* form = dynamic_cast<gui::FeedbackFrame*>(window);
    // Destroy() only queues a top-level window for deletion, so a closed form can stay in the list
    // for a while; those don't count as open.
    if (form && !form->IsBeingDeleted()) forms.push_back(form);
  }
  return forms;
}

void set_feedback_url(const std::string& url) {
  appstate::cfg().edit([&](nlohmann::json& data) {
    if (url.empty()) {
      // No endpoint means the key is absent, not that it holds an empty text.
      data.erase(appstate::kFeedbackUrl);
    } else {
      data[appstate::kFeedbackUrl] = url;
    }
  });
}

// "Success" and "Failure" boxes, "Instant Feedback" frames.
class FeedbackFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_testing::ensure_app();
    // The server is a member, so it already exists here and its address can go into the URL.
    set_feedback_url("http://" + server_.host_port() + "/feedback");
  }
  void TearDown() override {
    // The setting outlives the fixture and would otherwise still name this test's server. Forms
    // left by a failed test are removed too, and events are pumped until the queued deletions are
    // done, so that the next test starts without any.
    set_feedback_url("");
    for (gui::FeedbackFrame* form : open_forms()) form->Destroy();
    pump_until([] { return open_forms().empty(); }, kWait);
  }

  // A form filled in as a user would.
  gui::FeedbackFrame* filled_form() {
    gui::FeedbackFrame* form = gui::show_feedback_dlg(nullptr);
    // ASSERT_NE returns void and can't be used in a function with a result, so callers must check
    // for null themselves.
    EXPECT_NE(form, nullptr);
    if (!form) return nullptr;
    form->name_field()->SetValue("Ann");
    form->email_field()->SetValue("ann@example.org");
    form->message_area()->SetValue(wxString::FromUTF8("Works well \xe2\x9c\x93\nThanks"));
    return form;
  }

  std::vector<wxWindow*> controls(gui::FeedbackFrame* form) {
    return {form->name_field(), form->email_field(), form->message_area(), form->send_button(),
            form->cancel_button()};
  }

  // Each test gets a new fixture and with it a new server, so received() holds only that test's
  // requests.
  testing_support::ScriptServer server_;
};

TEST(AboutBoxTest, ShowsTheIdentityTheCopyrightSignAndTheCredits) {
  gui_testing::ensure_app();
  std::string title, text;
  bool ok_is_default = false;
  ModalAnswers answers;
  // The answer must be queued before the modal call below, which doesn't return until the dialog
  // ends. Texts are copied out because the dialog may be gone by the time they are checked.
  answers.then([&](wxDialog* dialog) {
    auto* about = dynamic_cast<gui::AboutDialog*>(dialog);
    // Another dialog is cancelled and leaves the title empty, so the test fails rather than hangs.
    if (!about) return static_cast<int>(wxID_CANCEL);
    title = about->GetTitle().utf8_string();
    text = about->view()->ToText().utf8_string();
    ok_is_default =
        about->GetDefaultItem() == about->ok_button() && about->ok_button()->GetLabel() == "OK";
    return static_cast<int>(wxID_OK);
  });
  gui::show_about_dlg(nullptr);
  EXPECT_EQ(answers.unexpected(), 0);
  EXPECT_EQ(title, "About Brenvik");
  EXPECT_TRUE(ok_is_default);
  for (const char* shown : {"Brenvik", "Version 1.1, revision r3448", "https://example.org/",
                            "Copyright \xc2\xa9 2026 The Brenvik developers", "wxWidgets",
                            "OpenSSL", "SQLite", "Silk icon set", "Mark James", "CC BY 3.0"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in:\n" << text;
  }
  EXPECT_EQ(text.find("(c)"), std::string::npos) << text;
}

// A link of the about box goes to the desktop (xdg-open, stubbed here), not into the view.
TEST(AboutBoxTest, LinksOpenThroughTheDesktop) {
  gui_testing::ensure_app();
  testing_support::TempDir stub_dir;
  const std::string record = stub_dir.path() + "/opened";
  {
    // The inner scope closes the script before it is used: Linux refuses to execute a file that is
    // still open for writing. The printf adds no newline, so the record equals the link exactly.
    std::ofstream stub(stub_dir.path() + "/xdg-open");
    stub << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record << "'\n";
  }
  std::filesystem::permissions(stub_dir.path() + "/xdg-open", std::filesystem::perms::owner_all);
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // The stub's folder comes first so that it is found ahead of a real xdg-open.
  setenv("PATH", (stub_dir.path() + ":" + old_path).c_str(), 1);
  wxString page_after;
  ModalAnswers answers;
  answers.then([&](wxDialog* dialog) {
    auto* about = dynamic_cast<gui::AboutDialog*>(dialog);
    if (!about) return static_cast<int>(wxID_CANCEL);
    wxHtmlLinkEvent event(about->view()->GetId(), wxHtmlLinkInfo("https://example.org/"));
    event.SetEventObject(about->view());
    about->view()->ProcessWindowEvent(event);
    page_after = about->view()->ToText();
    return static_cast<int>(wxID_OK);
  });
  gui::show_about_dlg(nullptr);
  // The stub runs as a process of its own, so its record may appear only after the dialog has
  // closed; PATH is put back after this wait.
  EXPECT_TRUE(pump_until([&] { return slurp(record) == "https://example.org/"; }, kWait));
  EXPECT_NE(page_after.utf8_string().find("Version 1.1"), std::string::npos) << "the page stays";
  setenv("PATH", old_path.c_str(), 1);
}

TEST_F(FeedbackFormTest, ASentFormSaysThanksAndCloses) {
  server_.answer(testing_support::http_response("ok"));
  ModalAnswers answers;
  answers.then(wxID_OK);
  gui::FeedbackFrame* form = filled_form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->GetTitle(), "Instant Feedback");
  // Turns null when the frame is deleted, where the plain pointer would dangle.
  wxWeakRef<gui::FeedbackFrame> alive(form);
  click(form->send_button());
  // Checked before any event is pumped: the click itself must disable the controls, which rules
  // out a second send.
  for (wxWindow* control : controls(form)) EXPECT_FALSE(control->IsEnabled());

  ASSERT_TRUE(pump_until([&] { return answers.seen().size() == 1; }, kWait));
  EXPECT_EQ(answers.seen()[0].title, "Success");
  EXPECT_EQ(answers.seen()[0].message, "Thank you for your feedback!");
  EXPECT_TRUE(pump_until([&] { return !alive || alive->IsBeingDeleted(); }, kWait));
  ASSERT_EQ(server_.received().size(), 1u);
  const testing_support::Received got = server_.received()[0];
  EXPECT_EQ(got.request_line(), "POST /feedback HTTP/1.1");
  // Form encoding: a space becomes "+", the check mark its UTF-8 bytes %E2%9C%93, a newline %0A.
  // After the message come an empty line, "--", the version and the platform, whose value depends
  // on the machine and is left open.
  for (const char* field :
       {"name=Ann", "email=ann@example.org", "subject=Brenvik+feedback",
        "body=Works+well+%E2%9C%93%0AThanks%0A%0A--%0AVersion:+1.1+r3448%0APlatform:+"}) {
    EXPECT_NE(got.body.find(field), std::string::npos) << field << " in " << got.body;
  }
}

TEST_F(FeedbackFormTest, AFailedSendKeepsTheFormAndReportsTheError) {
  server_.answer(testing_support::http_response("broken", "", "500 Internal Server Error"));
  gui_testing::ReportedErrors errors;
  ModalAnswers answers;
  answers.then(wxID_OK);
  gui::FeedbackFrame* form = filled_form();
  ASSERT_NE(form, nullptr);
  wxWeakRef<gui::FeedbackFrame> alive(form);
  click(form->send_button());

  ASSERT_TRUE(pump_until([&] { return !errors.texts.empty(); }, kWait));
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].title, "Failure");
  EXPECT_EQ(answers.seen()[0].message,
            "Sorry, something went wrong. Try the website contact form.");
  EXPECT_EQ(errors.texts, std::vector<std::string>{"500 Internal Server Error"});
  // Gives a close that was wrongly queued time to take effect; checked at once, the form would
  // look open either way.
  gui_testing::pump_for(0.2);
  ASSERT_TRUE(alive && !alive->IsBeingDeleted()) << "the form stays open";
  for (wxWindow* control : controls(form)) EXPECT_TRUE(control->IsEnabled());
  EXPECT_EQ(form->name_field()->GetValue(), "Ann");
  EXPECT_EQ(form->email_field()->GetValue(), "ann@example.org");
  EXPECT_EQ(form->message_area()->GetValue().utf8_string(), "Works well \xe2\x9c\x93\nThanks");

  // "Cancel" closes it.
  click(form->cancel_button());
  EXPECT_TRUE(pump_until([&] { return !alive || alive->IsBeingDeleted(); }, kWait));
}

TEST_F(FeedbackFormTest, WithoutAnEndpointABoxExplainsWhereToTurn) {
  // Undoes the URL that SetUp() stored.
  set_feedback_url("");
  ModalAnswers answers;
  answers.then(wxID_OK);
  // The box is modal and already answered when this returns, so the checks need no pumping.
  EXPECT_EQ(gui::show_feedback_dlg(nullptr), nullptr);
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].title, "Send feedback");
  for (const char* shown :
       {"no feedback service", "https://example.org/", "brenvik config set feedback-url URL"}) {
    EXPECT_NE(answers.seen()[0].message.find(shown), std::string::npos)
        << shown << " in:\n"
        << answers.seen()[0].message;
  }
  EXPECT_TRUE(open_forms().empty());
}

}  // namespace
