// The services a program with windows activates: the event loop, message boxes, password
// questions and the image folder.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/images.h"
#include "host/bundle.h"
#include "gui/wx_dialogs.h"
#include "gui/wx_loop.h"
#include "gui/wx_passwords.h"
#include "gui_support.h"
#include "support/temp_dir.h"
#include "vesk/errors.h"
#include "vesk/excepthook/excepthook.h"

namespace {

using gui_testing::ModalAnswers;
using gui_testing::pump_until;
using gui_testing::ReportedErrors;

// The list needs no lock because the posted calls run one after another on the GUI thread. The
// worker only posts and never touches the list.
TEST(WxLoopTest, CallsPostedFromAnyThreadRunOnTheGuiThreadInPostingOrder) {
  gui::WxLoop loop;
  std::vector<int> order;
  std::atomic<bool> wrong_thread{false};
  // The number is captured by value because the call runs after post has returned; the list and
  // the flag outlive the calls and are captured by reference.
  auto post = [&](int n) {
    loop.call_later(0, [&, n] {
      if (!gui::WxLoop::on_gui_thread()) wrong_thread = true;
      order.push_back(n);
    });
  };
  post(1);
  std::thread worker([&] {
    post(2);
    post(3);
  });
  // The worker has to be done before the last post: otherwise 4 could be posted ahead of 2 or 3
  // and the expected order would not be fixed.
  worker.join();
  post(4);
  ASSERT_TRUE(pump_until([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(wrong_thread);
}

TEST(WxLoopTest, DelayedCallsWaitTheirTimeAndLeaveThePendingSet) {
  gui::WxLoop loop;
  std::vector<std::string> order;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  // The longest delay is asked for first, so the expected order can only come from the delays and
  // not from the order of the calls.
  loop.call_later(0.15, [&] {
    order.push_back("late");
    waited = std::chrono::steady_clock::now() - start;
  });
  loop.call_later(0.05, [&] { order.push_back("early"); });
  loop.call_later(0, [&] { order.push_back("now"); });
  // Only calls with a delay are counted: 2 of the 3 here, as the one with delay 0 is posted and
  // not timed.
  EXPECT_EQ(gui::WxLoop::pending_calls(), 2u);
  ASSERT_TRUE(pump_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
  // Ten milliseconds less than asked for, to allow for a timer that fires slightly early.
  EXPECT_GE(waited, std::chrono::milliseconds(140));
  EXPECT_EQ(gui::WxLoop::pending_calls(), 0u);
}

TEST(WxLoopTest, AnErrorInACallIsReportedAndTheLoopGoesOn) {
  ReportedErrors errors;
  gui::WxLoop loop;
  bool after = false;
  // A call with delay 0 and one with a timer reach the loop in different ways, so an exception is
  // thrown from each.
  loop.call_later(0, [] { throw vesk::ValueError("posted call failed"); });
  loop.call_later(0.01, [] { throw vesk::ValueError("timer call failed"); });
  // Due after both failing calls, so when it has run, both errors have been reported and the loop
  // has outlived them.
  loop.call_later(0.03, [&] { after = true; });
  ASSERT_TRUE(pump_until([&] { return after; }));
  EXPECT_EQ(errors.texts, (std::vector<std::string>{"posted call failed", "timer call failed"}));
}

TEST(WxLoopTest, TimersAreForTheGuiThreadOnly) {
  gui::WxLoop loop;
  std::optional<std::string> error;
  std::thread worker([&] {
    // An exception that left the thread's function would end the whole program, so it is caught
    // inside the worker and its text is read after the join.
    try {
      loop.call_later(1, [] {});
    } catch (const vesk::RuntimeError& e) {
      error = e.what();
    }
  });
  worker.join();
  ASSERT_TRUE(error);
  // The message names the one form that other threads may use, as the ordering test above does.
  EXPECT_NE(error->find("delay 0"), std::string::npos);
}

TEST(WxDialogsTest, ErrorsAndWarningsAreMessageBoxesWithTheirTitleAndText) {
  ModalAnswers answers;
  answers.then(wxID_OK).then(wxID_OK);
  gui::WxDialogs dialogs;
  dialogs.show_error("S3 error", "Access denied");
  dialogs.show_warning("Careful", "Two lines\nof text");
  // Lets boxes that open only after the calls have returned use up their answers before the
  // checks.
  pump_until([&] { return answers.left() == 0; }, 2);
  ASSERT_EQ(answers.seen().size(), 2u);
  EXPECT_EQ(answers.seen()[0].title, "S3 error");
  EXPECT_EQ(answers.seen()[0].message, "Access denied");
  EXPECT_EQ(answers.seen()[1].title, "Careful");
  EXPECT_EQ(answers.seen()[1].message, "Two lines\nof text");
  EXPECT_EQ(answers.unexpected(), 0);
}

// A run's question about deletions beyond the job's limit, asked from the transfer's worker.
TEST(WxDialogsTest, ARunWaitsForTheAnswerAboutDeletionsBeyondTheLimit) {
  fsmap::JobRecord job;
  job.name = "Docs";
  for (int answer : {wxID_YES, wxID_NO}) {
    SCOPED_TRACE(answer == wxID_YES ? "yes" : "no");
    ModalAnswers answers;
    answers.then(answer);
    std::atomic<bool> done{false};
    // Starts as the opposite of the expected answer: false for Yes, true for No. If the worker
    // never stored a result, the check below would fail in both cases.
    bool confirmed = answer != wxID_YES;
    std::thread worker([&] {
      // The function made for the job blocks the worker until the question has been answered. The
      // first number is what the run would delete, the second what is stored.
      confirmed = gui::ask_before_deleting(job)(backup_logic::DeletionCount{120, 130});
      done = true;
    });
    // The dialog needs this thread's event loop, so the test must pump before it joins; joining
    // first would leave both threads waiting for each other.
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(confirmed, answer == wxID_YES);
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "Delete files?");
    EXPECT_EQ(answers.seen()[0].message,
              "This run would delete 120 of 130 stored files of job 'Docs'. Delete them?");
    EXPECT_EQ(answers.unexpected(), 0);
  }
}

TEST(WxPasswordsTest, AWorkerWaitsForTheQuestionAskedOnTheGuiThread) {
  ModalAnswers answers;
  answers.then_text("wrong").then_text("s3cret");
  auto store = std::make_shared<vesk::passwords::PromptingPasswords>(
      std::make_shared<gui::WxPasswordPrompt>());
  std::optional<std::string> found;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // The check decides whether an answer is kept. "wrong" fails it, so the question comes again
    // with the retry line added; "s3cret" passes and is returned to the worker.
    found = store->find_by_check([](const std::string& p) { return p == "s3cret"; }, "Password",
                                 "Password required");
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(found, "s3cret");
  ASSERT_EQ(answers.seen().size(), 2u);
  EXPECT_EQ(answers.seen()[0].title, "Password");
  EXPECT_NE(answers.seen()[1].message.find(vesk::passwords::PromptingPasswords::kRetryLine),
            std::string::npos);
  // Only the password that passed the check is remembered; the wrong answer leaves no trace.
  EXPECT_EQ(store->known(), (std::vector<std::string>{"s3cret"}));
}

TEST(WxPasswordsTest, CancelOnTheGuiThreadIsNoAnswer) {
  ModalAnswers answers;
  answers.then(wxID_CANCEL);
  gui::WxPasswordPrompt prompt;
  // Asked on the GUI thread, the question is answered within the call itself, so no worker and no
  // pump are needed. Cancel gives no value, which differs from an empty password.
  EXPECT_EQ(prompt.prompt_password("Password", "Password required"), std::nullopt);
  EXPECT_EQ(answers.seen().size(), 1u);
}

// The index of an image folder: a table of folder contents and what a name finds.
TEST(ImageFolderSourceTest, IndexesFilesByBaseName) {
  testing_support::TempDir dir;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir.path() + "/" + name, std::ios::binary) << bytes;
  };
  write("folder.png", "first");
  write("folder.GIF", "second");  // same base name: one of the two wins, by listing order
  write("noextension", "x");
  write("archive.tar.gz", "tgz");
  // A folder whose name looks like an image file: the index must leave it out, and must not go
  // into "nested" either.
  std::filesystem::create_directory(dir.path() + "/sub.png");
  std::filesystem::create_directory(dir.path() + "/nested");
  write("nested/inner.png", "inner");

  gui::ImageFolderSource source(dir.path());
  struct Case {
    std::string name;
    bool found;
    std::string format;
  };
  // The base name ends at the last dot, so "archive.tar.gz" is found as "archive.tar" with format
  // "gz", but not as "archive". A file without an extension isn't indexed. The empty format for
  // "folder" means that it is checked separately below.
  for (const Case& c : std::vector<Case>{{"archive.tar", true, "gz"},
                                         {"archive", false, ""},
                                         {"noextension", false, ""},
                                         {"sub", false, ""},
                                         {"inner", false, ""},
                                         {"folder", true, ""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(source.contains(c.name), c.found);
    if (!c.found) {
      EXPECT_THROW(source.lookup(c.name), vesk::NotFoundError);
    } else if (!c.format.empty()) {
      EXPECT_EQ(source.lookup(c.name).format, c.format);
      EXPECT_EQ(source.lookup(c.name).bytes, "tgz");
    }
  }
  const gui::ImageData& folder = source.lookup("folder");
  // Either file may win, but format and bytes must come from the same one. The format is in lower
  // case even for "folder.GIF".
  EXPECT_TRUE((folder.format == "png" && folder.bytes == "first") ||
              (folder.format == "gif" && folder.bytes == "second"));
}

TEST(ImageFolderSourceTest, TheFirstLookupReadsTheFileAndLaterOnesKeepIt) {
  testing_support::TempDir dir;
  std::ofstream(dir.path() + "/a.png", std::ios::binary) << "before";
  gui::ImageFolderSource source(dir.path());
  EXPECT_EQ(source.lookup("a").bytes, "before");
  // The file changes on disk after its first lookup. The source still gives the old bytes, so a
  // changed image shows only in a new source.
  std::ofstream(dir.path() + "/a.png", std::ios::binary) << "after";
  EXPECT_EQ(source.lookup("a").bytes, "before");
}

// Every name the windows ask for decodes to a 16x16 bitmap from the build's icon folder.
TEST(ImageFolderSourceTest, EveryShippedIconDecodes) {
  std::ifstream mapping(BRENVIK_SOURCE_DIR "/data/icons.txt");
  std::string line;
  int names = 0;
  while (std::getline(mapping, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The name is the part before the first space; a line without a space is taken whole.
    std::string name = line.substr(0, line.find(' '));
    SCOPED_TRACE(name);
    wxBitmap image = gui::bitmap(name);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetWidth(), 16);
    EXPECT_EQ(image.GetHeight(), 16);
    ++names;
  }
  // If the list could not be opened, the loop would not run once and the test would pass without
  // having checked an icon; this lower limit prevents that.
  EXPECT_GT(names, 40);
}

// Made from a bundle: only the "icons/" entries directly in that folder, names in any case.
TEST(ImageFolderSourceTest, IndexesTheIconsOfABundle) {
  // Besides two proper icons, the bundle holds entries the index must skip: one outside any
  // folder, one without an extension, one in a deeper folder and one in "app-icons", whose name
  // merely contains "icons".
  const std::string packed = host::pack_bundle({{"CODE", "x"},
                                                {"icons/Folder.png", "first"},
                                                {"icons/archive.tar.gz", "tgz"},
                                                {"icons/noextension", "x"},
                                                {"icons/nested/inner.png", "inner"},
                                                {"app-icons/16/brenvik.png", "app"}});
  // The bundle is opened over the bytes of the packed string by address and length, so the string
  // is kept in a variable that lives until the end of the test.
  host::Bundle bundle = host::Bundle::open(
      {reinterpret_cast<const std::byte*>(packed.data()), packed.size()});
  gui::ImageFolderSource source(bundle, "the bundle");
  struct Case {
    std::string name;
    bool found;
    std::string format;
    std::string bytes;
  };
  // The stored name is "Folder.png", so the first two cases show that capitals matter neither in
  // the bundle nor in the question. The inner icon can't be reached by its path either.
  for (const Case& c : std::vector<Case>{{"folder", true, "png", "first"},
                                         {"FOLDER", true, "png", "first"},
                                         {"archive.tar", true, "gz", "tgz"},
                                         {"noextension", false, "", ""},
                                         {"inner", false, "", ""},
                                         {"nested/inner", false, "", ""},
                                         {"brenvik", false, "", ""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(source.contains(c.name), c.found);
    if (!c.found) {
      EXPECT_THROW(source.lookup(c.name), vesk::NotFoundError);
    } else {
      EXPECT_EQ(source.lookup(c.name).format, c.format);
      EXPECT_EQ(source.lookup(c.name).bytes, c.bytes);
    }
  }
}

}  // namespace
