/*
 * Hands errors, wrapped as exception_ptr, to the default hook registry and checks where each one
 * ends up: in a dialog, in the log under "errors", or in neither. The fixture activates a
 * recording dialog service inside a child context, so a test can read back what a hook wanted to
 * show. Two tests go through install() and handle_uncaught() instead of calling the registry, and
 * both clear the handler before they end. The S3 texts are checked on s3_error_box directly,
 * without a registry or dialogs.
 */
#include "excepthooks/excepthooks.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "vesk/context/state.h"
#include "vesk/dialogs/ui_dialogs.h"
#include "vesk/errors.h"
#include "vesk/etree/element.h"
#include "vesk/excepthook/excepthook.h"

namespace excepthooks {
namespace {

using testing_support::LogCapture;

// Joins title and message with "|", so that one string comparison covers both.
struct RecordingDialogs : vesk::dialogs::UiDialogs {
  void show_error(const std::string& title, const std::string& message) override {
    shown.push_back(title + "|" + message);
  }
  std::vector<std::string> shown;
};

class ExceptHooksTest : public ::testing::Test {
 protected:
  // registry_ is built before this body activates the dialogs, so the hooks can only find the
  // service when they run.
  ExceptHooksTest() : scope_(vesk::context::State::root()->child()) {
    dialogs_ = vesk::dialogs::UiDialogs::activate<RecordingDialogs>();
  }
  // Has to stay the first member: it is built before the dialogs are activated and destroyed after
  // the other two are released.
  vesk::context::StateScope scope_;
  std::shared_ptr<RecordingDialogs> dialogs_;
  std::shared_ptr<HookRegistry> registry_ = make_default_registry();
};

TEST_F(ExceptHooksTest, EachErrorClassReachesItsHook) {
  const struct {
    std::exception_ptr error;
    const char* shown;  // null: logged on "errors" instead
  } cases[] = {
      {std::make_exception_ptr(vesk::ValueError("bad")), nullptr},
      {std::make_exception_ptr(std::runtime_error("foreign")), nullptr},
      {std::make_exception_ptr(vesk::SocketError("reset")),
       "Network Error|Please check your proxy and firewall settings."},
      {std::make_exception_ptr(vesk::DnsError("no such host")),
       "Network Error|Please check your proxy and firewall settings."},
      {std::make_exception_ptr(vesk::WrongPassword()),
       "Bad password|You can't proceed without providing a valid password"},
      {std::make_exception_ptr(vesk::XMLSyntaxError("not well-formed", 1, 1)),
       "Bad response|Couldn't parse XML response from S3. Make sure your network and proxy work properly."},
      {std::make_exception_ptr(vesk::S3Error("NoSuchBucket", "The bucket does not exist")),
       "NoSuchBucket|The bucket does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vesk::describe_error(c.error).type_name);
    // A new capture and an emptied list each round, since the fixture is shared by all cases and
    // earlier output would count again.
    LogCapture capture;
    dialogs_->shown.clear();
    (*registry_)(c.error);
    auto logged = capture.from("errors");
    if (c.shown) {
      // Comparing the whole vector also proves that exactly one dialog was shown.
      EXPECT_EQ(dialogs_->shown, std::vector<std::string>{c.shown});
      EXPECT_TRUE(logged.empty());
    } else {
      EXPECT_TRUE(dialogs_->shown.empty());
      // Asserted, not expected, because the next lines index logged[0].
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0].message, "Uncaught exception");
      EXPECT_NE(logged[0].full_message.find("Traceback (most recent call last):"), std::string::npos);
    }
  }
}

TEST_F(ExceptHooksTest, CancelledRunsAreNeitherLoggedNorShown) {
  LogCapture capture;
  (*registry_)(std::make_exception_ptr(vesk::ProcessCancelled("Cancelled")));
  EXPECT_TRUE(dialogs_->shown.empty());
  EXPECT_TRUE(capture.from("errors").empty());
}

TEST(S3ErrorBox, SkewedClockShowsTheServerTime) {
  auto doc = std::make_shared<vesk::etree::Element>("{http://s3.amazonaws.com/doc/2006-03-01/}Error");
  doc->sub_element("ServerTime").set_text("2011-01-15T09:30:00Z");
  // The time is rewritten for display: "2011-01-15T09:30:00Z" becomes "2011-01-15 09:30:00 UTC".
  BoxText box = s3_error_box(vesk::S3Error("RequestTimeTooSkewed", "skewed", "?", doc));
  EXPECT_EQ(box.title, "System time is off");
  EXPECT_EQ(box.message,
            "Please correct time and timezone settings.\n\nServer time is 2011-01-15 09:30:00 UTC");

  BoxText unknown = s3_error_box(vesk::S3Error("RequestTimeTooSkewed", "skewed"));
  EXPECT_EQ(unknown.message, "Please correct time and timezone settings.\n\nServer time is unknown");

  // A ServerTime element without text must give the same message as an error with no document at
  // all.
  auto empty_doc = std::make_shared<vesk::etree::Element>("Error");
  empty_doc->sub_element("ServerTime");
  EXPECT_EQ(s3_error_box(vesk::S3Error("RequestTimeTooSkewed", "", "?", empty_doc)).message,
            unknown.message);
}

TEST_F(ExceptHooksTest, InstalledRegistryReceivesUncaughtErrors) {
  install(registry_);
  vesk::excepthook::handle_uncaught(std::make_exception_ptr(vesk::WrongPassword()));
  // Without this, the handler would outlive the test and later uncaught errors would still reach
  // this registry.
  vesk::excepthook::set_handler(nullptr);
  EXPECT_EQ(dialogs_->shown.size(), 1u);
}

TEST(ExceptHooks, AHookThatFailsDoesNotEscape) {
  // No dialog service is active on a fresh chain: the hook itself fails, and that is reported
  // instead of escaping.
  vesk::context::StateScope scope(vesk::context::State::root()->child());
  install(make_default_registry());
  EXPECT_NO_THROW(vesk::excepthook::handle_uncaught(std::make_exception_ptr(vesk::WrongPassword())));
  vesk::excepthook::set_handler(nullptr);
}

}  // namespace
}  // namespace excepthooks
