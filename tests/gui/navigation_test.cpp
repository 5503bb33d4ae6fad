// The main window's bucket browser against the local S3 server: moving through folders and
// history, making folders, uploading (also by dropping files), downloading and deleting, and
// that the listing and the bucket agree afterwards.
#include <gtest/gtest.h>
#include <wx/dirdlg.h>
#include <wx/dnd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "gui/main_window.h"
#include "gui/transfer_progress_window.h"
#include "gui_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vesk/aws/s3fs/s3fs.h"
#include "vesk/excepthook/excepthook.h"

namespace {

using gui::FsNavigationPanel;
using gui::MainWindow;
using gui_testing::ModalAnswers;
using gui_testing::pump_until;
using gui_testing::store;
using gui_testing::stored_names;

// Keeps the order of the rows, for the tests that check sorting; shown_set is for comparing
// contents alone.
std::vector<std::string> shown_names(const FsNavigationPanel& panel) {
  std::vector<std::string> names;
  for (const gui::ListingRow& row : panel.listing()->rows()) names.push_back(row.name);
  return names;
}

// Folders get a slash at the end, the form stored_names uses, so that the listing and the bucket
// can be compared directly.
std::set<std::string> shown_set(const FsNavigationPanel& panel) {
  std::set<std::string> names;
  for (const gui::ListingRow& row : panel.listing()->rows()) {
    names.insert(row.name + (row.folder ? "/" : ""));
  }
  return names;
}

// Gives an empty string for a file that doesn't exist yet, so it can be polled while a download is
// still on its way.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Hands the key event straight to the window's handlers, without needing the keyboard focus. The
// handlers have run when this returns, so a question they ask has already been answered by then.
void press(wxWindow* window, int key) {
  wxKeyEvent event(wxEVT_KEY_DOWN);
  event.m_keyCode = key;
  event.SetEventObject(window);
  window->GetEventHandler()->ProcessEvent(event);
}

class NavigationTest : public testing_support::S3ServerTest {
 protected:
  void SetUp() override {
    S3ServerTest::SetUp();
    // A fatal failure in the base class's SetUp ends only that function, so it has to be looked
    // for here before the server is used.
    if (HasFatalFailure()) return;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Each test gets a bucket named after itself, so what one stores doesn't show up in another.
    // Bucket names must be in lower case and at most 63 characters long. The prefix takes 12 of
    // the 60 kept here, so test names must differ within their first 48 characters.
    std::string bucket = "brenvik-gui-" + std::string(info->name());
    for (char& c : bucket) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bucket = bucket.substr(0, 60);
    gui_testing::use_bucket(server(), bucket);
  }
  void TearDown() override {
    // A test may have closed the window already; the weak reference is null then and there is
    // nothing left to destroy.
    if (window_) window_->Destroy();
    pump_until([] { return wxTopLevelWindows.empty(); }, 5);
  }

  // Opens the window and waits for its first listing, so what a test stores beforehand is already
  // shown. The wait is checked with EXPECT because ASSERT returns without a value and can't be
  // used in a function that returns a reference.
  FsNavigationPanel& open_window() {
    window_ = MainWindow::open(nullptr);
    FsNavigationPanel& panel = *window_->navigation();
    EXPECT_TRUE(wait(panel));
    return panel;
  }
  // Moves and refreshes finish while the event loop runs, so a test calls this after each one
  // before it looks at the panel. False means that the panel was still busy after 30 seconds.
  static bool wait(const FsNavigationPanel& panel) {
    return pump_until([&] { return !panel.busy(); }, 30);
  }
  // Waits until the bucket's `folder` holds exactly `names`.
  static bool wait_stored(const std::string& folder, const std::set<std::string>& names) {
    return pump_until([&] { return stored_names(folder) == names; }, 60);
  }
  static void select_only(FsNavigationPanel& panel, const std::string& name) {
    gui::FileListing& listing = *panel.listing();
    // Item -1 means every row, and the second argument holds the new values of the bits named in
    // the third: this clears the selection and the focus everywhere before one row gets them.
    listing.SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    for (std::size_t row = 0; row < listing.rows().size(); ++row) {
      if (listing.rows()[row].name == name) {
        listing.SetItemState(static_cast<long>(row), wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
      }
    }
  }
  static vesk::fs::ItemPtr row_item(const FsNavigationPanel& panel, const std::string& name) {
    for (const gui::ListingRow& row : panel.listing()->rows()) {
      if (row.name == name) return row.item;
    }
    // A missing row fails the test here with its name, which says more than the null pointer that
    // the caller gets back.
    ADD_FAILURE() << "no row " << name;
    return nullptr;
  }

  wxWeakRef<MainWindow> window_;
  // What reaches the error hooks, from before SetUp until after TearDown.
  gui_testing::ReportedErrors errors_;
};

TEST_F(NavigationTest, MovesThroughFoldersAndHistory) {
  // Folders aren't stored on their own: "docs", "docs/notes" and "Zeta" are listed because objects
  // lie below them.
  store("/docs/report.pdf", "pdf");
  store("/docs/notes/todo.txt", "todo");
  store("/photo.jpg", "jpeg");
  store("/Zeta/readme", "z");
  FsNavigationPanel& panel = open_window();
  wxToolBar& tools = *panel.nav_tools();

  // Folders first, each group in code-point order.
  EXPECT_EQ(shown_names(panel), (std::vector<std::string>{"Zeta", "docs", "photo.jpg"}));
  EXPECT_EQ(panel.location()->GetValue(), "/");
  EXPECT_FALSE(tools.GetToolEnabled(FsNavigationPanel::kToolUp));
  EXPECT_FALSE(tools.GetToolEnabled(FsNavigationPanel::kToolBack));
  press(panel.listing(), WXK_BACK);  // at the root: nothing
  ASSERT_TRUE(wait(panel));
  EXPECT_EQ(panel.cwd()->path(), "/");

  // Opens the row's item as a double click would. From here the steps are "/", "/docs/",
  // "/docs/notes/", and the checks below follow the back and forward histories along them.
  panel.activate(row_item(panel, "docs"));
  ASSERT_TRUE(wait(panel));
  EXPECT_EQ(shown_names(panel), (std::vector<std::string>{"notes", "report.pdf"}));
  EXPECT_EQ(panel.location()->GetValue(), "/docs/");
  EXPECT_TRUE(tools.GetToolEnabled(FsNavigationPanel::kToolUp));
  EXPECT_TRUE(tools.GetToolEnabled(FsNavigationPanel::kToolBack));

  panel.activate(row_item(panel, "notes"));
  ASSERT_TRUE(wait(panel));
  EXPECT_EQ(shown_names(panel), (std::vector<std::string>{"todo.txt"}));

  panel.back();
  ASSERT_TRUE(wait(panel));
  EXPECT_EQ(panel.cwd()->path(), "/docs/");
  // Going back from "/docs/notes/" puts that folder on the forward history, which enables the
  // button; going forward takes it off again and leaves a depth of 0.
  EXPECT_TRUE(tools.GetToolEnabled(FsNavigationPanel::kToolForward));
  panel.forward();
  ASSERT_TRUE(wait(panel));
  EXPECT_EQ(panel.cwd()->path(), "/docs/notes/");
  EXPECT_EQ(panel.forward_depth(), 0u);

  // Back, then a move into a folder: the forward history is gone.
  panel.back();
  ASSERT_TRUE(wait(panel));
  EXPECT_EQ(panel.forward_depth(), 1u);
  panel.activate(row_item(panel, "notes"));
  ASSERT_TRUE(wait(panel));
  // The folder opened is the very one the forward history held, and the history is emptied all the
  // same: what counts is that the user moved by opening a folder.
  EXPECT_EQ(panel.forward_depth(), 0u);

  // Backspace goes up; Refresh empties the forward history too.
  press(panel.listing(), WXK_BACK);
  ASSERT_TRUE(wait(panel));
  EXPECT_EQ(panel.cwd()->path(), "/docs/");
  // Going up was itself a step in the history, so there is something to go back to, and going back
  // leaves one entry for Refresh to clear.
  panel.back();
  ASSERT_TRUE(wait(panel));
  EXPECT_EQ(panel.forward_depth(), 1u);
  press(panel.listing(), WXK_F5);
  ASSERT_TRUE(wait(panel));
  EXPECT_EQ(panel.forward_depth(), 0u);

  // A typed folder path opens it; a path that names nothing leaves everything as it was.
  panel.location()->SetValue("/Zeta");
  panel.go();
  ASSERT_TRUE(wait(panel));
  // The path was typed without a slash at the end; the folder opened is still reported with one.
  EXPECT_EQ(panel.cwd()->path(), "/Zeta/");
  EXPECT_EQ(shown_names(panel), (std::vector<std::string>{"readme"}));
  panel.location()->SetValue("/nothing/here");
  panel.go();
  ASSERT_TRUE(wait(panel));
  EXPECT_EQ(panel.cwd()->path(), "/Zeta/");
  // The list has collected errors since the fixture was made, so exactly one entry also shows that
  // none of the moves before reported anything.
  ASSERT_EQ(errors_.texts.size(), 1u);
  EXPECT_NE(errors_.texts[0].find("nothing"), std::string::npos) << errors_.texts[0];
}

TEST_F(NavigationTest, ATypedFilePathDownloadsTheFile) {
  store("/docs/report.pdf", "the report");
  FsNavigationPanel& panel = open_window();
  testing_support::TempDir downloads;
  std::vector<std::string> asked;
  // Takes the place of the native folder dialog: it notes the question and answers with the
  // temporary folder, so nothing modal opens.
  panel.choosers.folder = [&](wxWindow*, const std::string& message, const std::string&) {
    asked.push_back(message);
    return std::optional<std::string>(downloads.path());
  };
  panel.location()->SetValue("/docs/report.pdf");
  panel.go();
  const std::string local = downloads.path() + "/report.pdf";
  // The content is polled and not just the file's existence, because the file could be there
  // before all of it has been written.
  ASSERT_TRUE(pump_until([&] { return slurp(local) == "the report"; }, 60));
  EXPECT_EQ(asked, (std::vector<std::string>{"Download files to:"}));
}

TEST_F(NavigationTest, MakesFoldersUploadsDownloadsAndDeletes) {
  store("/keep.txt", "keep");
  FsNavigationPanel& panel = open_window();
  testing_support::TempDir local;
  const std::string first = local.path() + "/first.txt";
  const std::string dropped = local.path() + "/dropped.bin";
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before it is uploaded.
  std::ofstream(first, std::ios::binary) << "first file";
  std::ofstream(dropped, std::ios::binary) << std::string(100000, 'd');

  {
    // "a/b" makes a and b inside it; an empty name makes nothing.
    ModalAnswers answers;
    // The two answers go to the two calls of mkdir in turn. Each call is followed by a wait, so
    // that the listing is settled before the next one starts.
    answers.then_text("a/b").then_text("");
    panel.mkdir();
    ASSERT_TRUE(wait(panel));
    panel.mkdir();
    ASSERT_TRUE(wait(panel));
    EXPECT_EQ(answers.seen().at(0).title, "Create folder");
    EXPECT_EQ(answers.seen().at(0).message, "Enter the name for the new folder");
  }
  EXPECT_EQ(shown_set(panel), (std::set<std::string>{"a/", "keep.txt"}));
  EXPECT_EQ(stored_names("/a/"), (std::set<std::string>{"b/"}));

  // One file through the menu's path, one dropped from the desktop.
  panel.upload({first});
  // Calling the drop target itself tests the drop without a real drag from the desktop. wxWidgets
  // hands over the file names in an array, as here.
  auto* drop = dynamic_cast<wxFileDropTarget*>(panel.listing()->GetDropTarget());
  ASSERT_NE(drop, nullptr);
  wxArrayString names;
  names.Add(wxString::FromUTF8(dropped));
  EXPECT_TRUE(drop->OnDropFiles(0, 0, names));
  // Both uploads run in the background and may end in either order, so the test waits until the
  // bucket holds exactly these names.
  ASSERT_TRUE(wait_stored("/", {"a/", "keep.txt", "first.txt", "dropped.bin"}));
  press(panel.listing(), WXK_F5);
  ASSERT_TRUE(wait(panel));
  EXPECT_EQ(shown_set(panel), stored_names("/"));

  // Download the dropped file.
  testing_support::TempDir downloads;
  {
    panel.choosers.folder = [&](wxWindow*, const std::string&, const std::string&) {
      return std::optional<std::string>(downloads.path());
    };
    select_only(panel, "dropped.bin");
    // The download goes through the panel's selection, so this also checks that selecting a row
    // gives the item that belongs to it.
    panel.download(panel.selected_objs());
    ASSERT_TRUE(pump_until(
        [&] { return slurp(downloads.path() + "/dropped.bin") == std::string(100000, 'd'); }, 60));
  }

  // Delete: No keeps the file, Yes removes it.
  select_only(panel, "first.txt");
  {
    ModalAnswers answers;
    answers.then(wxID_NO);
    press(panel.listing(), WXK_DELETE);
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "Confirm delete");
    EXPECT_EQ(answers.seen()[0].message, "Are you sure you want to delete \"first.txt\"?");
  }
  // That nothing happens can't be waited for, so the loop runs for a second to give a deletion
  // started in spite of No the time to show.
  gui_testing::pump_for(1);
  EXPECT_TRUE(stored_names("/").contains("first.txt"));
  {
    ModalAnswers answers;
    answers.then(wxID_YES);
    // The row is still selected after the No, so the same key asks about the same file again.
    press(panel.listing(), WXK_DELETE);
  }
  ASSERT_TRUE(wait_stored("/", {"a/", "keep.txt", "dropped.bin"}));

  // A folder with everything in it, together with a file: the count question.
  panel.listing()->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
  {
    ModalAnswers answers;
    answers.then(wxID_YES);
    // The items are passed in directly, and more than one changes the question from the name to
    // the count. The folder "a" counts as one item, whatever it holds.
    panel.delete_items({row_item(panel, "a"), row_item(panel, "dropped.bin")});
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].message, "Are you sure you want to delete these 2 items?");
  }
  // "b/" lay inside "a/", so this also shows that a folder is deleted together with its contents.
  ASSERT_TRUE(wait_stored("/", {"keep.txt"}));
  panel.refresh();
  ASSERT_TRUE(wait(panel));
  EXPECT_EQ(shown_set(panel), stored_names("/"));
  // The text after the check is built only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(errors_.texts.empty()) << errors_.texts.front();
}

TEST_F(NavigationTest, DeleteWithNothingSelectedAsksAboutNoItems) {
  FsNavigationPanel& panel = open_window();
  ModalAnswers answers;
  answers.then(wxID_YES);
  press(panel.listing(), WXK_DELETE);
  // With no name to show, the question falls back to the form with a count, as it does for two
  // items.
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].message, "Are you sure you want to delete these 0 items?");
}

// Tools "Verify stored files" checks what is stored below the folder shown, off the GUI thread,
// and logs each file and the totals: a damaged object as a warning that names it.
TEST_F(NavigationTest, VerifyingLogsEachFileAndTheTotals) {
  store("/docs/a.txt", "a");
  store("/docs/b.txt", "b");
  store("/elsewhere.txt", "not below the folder shown");
  FsNavigationPanel& panel = open_window();
  // Verifying starts from the folder shown, so the panel has to be in "/docs/" first;
  // "/elsewhere.txt" must then stay out of the totals.
  panel.chdir(panel.filesystem()->lookup("/docs/"));
  ASSERT_TRUE(pump_until([&] { return !panel.busy(); }, 30));
  // Promises bzip2 but holds none: as a damaged object looks.
  filedb::TargetStack target = appstate::target().get();
  // The file is damaged through the S3 filesystem that lies inside the hashing one. Writing there
  // replaces the raw object and its metadata directly.
  auto view = std::dynamic_pointer_cast<vesk::aws::s3fs::S3Filesystem>(target.hashing->inner());
  ASSERT_TRUE(view);
  view->bucket().PUT(view->path_to_key("/docs/b.txt"), std::string("not bzip2"),
                     {{"x-amz-meta-stream-format", "bnvk-v2"}, {"x-amz-meta-compression", "bz2"}});
  // The capture starts before the check does, so no line is missed, and after the setup.
  testing_support::LogCapture log("main");
  window_->verify_stored_files();
  // Looks for the summary among the records so far and gives a copy of it, or nothing while the
  // check is still running.
  auto total = [&]() -> std::optional<testing_support::CapturedRecord> {
    for (const auto& record : log.records()) {
      if (record.message.starts_with("Checked ")) return record;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(pump_until([&] { return total().has_value(); }, 30));
  EXPECT_TRUE(total()->message.starts_with("Checked 2 of 2 stored files (")) << total()->message;
  EXPECT_NE(total()->message.find("1 OK, 1 failed."), std::string::npos) << total()->message;
  // One failed file is enough to raise the summary to a warning.
  EXPECT_EQ(total()->level, vesk::log::WARNING);
  std::vector<std::string> lines;
  // The lines for the files are read without another wait, so the check must log them before its
  // totals.
  for (const auto& record : log.records()) lines.push_back(record.message);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "OK /docs/a.txt"), lines.end())
      << ::testing::PrintToString(lines);
  bool named = false;
  for (const std::string& line : lines) named |= line.starts_with("FAILED /docs/b.txt: ");
  EXPECT_TRUE(named) << ::testing::PrintToString(lines);
}

// Tools "Validate filedb" walks the bucket off the GUI thread and logs what it found; objects
// stored behind the program's back get records.
TEST_F(NavigationTest, ValidatingTheFileDatabaseLogsItsSummary) {
  store("/docs/a.txt", "a");
  store("/b.txt", "b");
  FsNavigationPanel& panel = open_window();
  ASSERT_EQ(shown_names(panel).size(), 2u);
  testing_support::LogCapture log("main");
  window_->validate_filedb();
  ASSERT_TRUE(pump_until(
      [&] {
        for (const auto& record : log.records()) {
          if (record.message.starts_with("Checked ")) return true;
        }
        return false;
      },
      30));
  bool found = false;
  for (const auto& record : log.records()) {
    if (record.message.starts_with("Checked ")) {
      // The two folders are the root and "/docs/", the two files "/docs/a.txt" and "/b.txt"; the
      // root counts although it has no name of its own.
      EXPECT_TRUE(record.message.starts_with("Checked 2 folders and 2 files: ")) << record.message;
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

// "View past logs" hands the logs folder to the desktop (xdg-open) without waiting for it on the
// GUI thread; when the desktop can't open it, the user is told why instead.
TEST_F(NavigationTest, PastLogsOpenThroughTheDesktopOrSayWhyNot) {
  open_window();
  testing_support::TempDir stub_dir;
  const std::string record = stub_dir.path() + "/opened";
  // The old value is copied before PATH is changed, since the pointer from getenv may not stay
  // valid after setenv. An unset PATH gives a null pointer, which must not be made into a string.
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // With the stub's folder in front, the stub is found before the desktop's own xdg-open. The
  // change holds for the whole process, so it is undone at the end of the test.
  setenv("PATH", (stub_dir.path() + ":" + old_path).c_str(), 1);
  struct Case {
    int status;
    std::size_t boxes;
    std::string reason;
  };
  // The stub's exit status decides: 0 means that the desktop opened the folder, so no box appears;
  // 3 must give one box with this reason.
  for (const Case& c : std::vector<Case>{{0, 0, ""}, {3, 1, "no program was found to open it"}}) {
    SCOPED_TRACE(c.status);
    // Without this, the second case would find the first one's file and stop waiting before its
    // own stub had run.
    std::filesystem::remove(record);
    {
      // The braces close the script before it is run, because Linux refuses to execute a file that
      // is still open for writing. The script writes its first argument without a line break, so
      // it can be compared exactly.
      std::ofstream stub(stub_dir.path() + "/xdg-open");
      stub << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record << "'\nexit " << c.status << "\n";
    }
    std::filesystem::permissions(stub_dir.path() + "/xdg-open", std::filesystem::perms::owner_all);
    ModalAnswers answers;
    answers.then(wxID_OK);
    window_->show_logs();
    ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(record); }, 10));
    // With no box expected this is true at once, so the short pump after it is what gives an
    // unwanted box the time to appear.
    gui_testing::pump_until([&] { return answers.seen().size() == c.boxes; }, 5);
    gui_testing::pump_for(0.2);
    EXPECT_EQ(slurp(record), vesk::app::App::get()->config_fn("logs"));
    ASSERT_EQ(answers.seen().size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(answers.seen()[0].title, "Can't open the logs folder");
      EXPECT_NE(answers.seen()[0].message.find(c.reason), std::string::npos)
          << answers.seen()[0].message;
    }
  }
  setenv("PATH", old_path.c_str(), 1);
}

// A large upload is cancelled from its progress window: the question, then the transfer stops
// and the bucket holds no part of the file.
TEST_F(NavigationTest, ALargeUploadIsCancelledFromItsProgressWindow) {
  FsNavigationPanel& panel = open_window();
  // Slow enough to be caught on its way: 20 MB at 1 MB/s.
  appstate::cfg().edit([](nlohmann::json& data) { data["bandwidth_limit"] = 1024; });
  testing_support::TempDir local;
  const std::string big = local.path() + "/big.bin";
  // At 1024 KB a second the 20 MB take about 20 seconds, which leaves time to find the progress
  // window and close it.
  std::ofstream(big, std::ios::binary) << std::string(20 * 1024 * 1024, 'b');

  panel.upload({big});
  gui::TransferProgressWindow* window = nullptr;
  // Other top-level windows are open as well, so the right one is found by its type and title.
  // Waiting for the file's name in its status makes sure that the upload has reached the file.
  ASSERT_TRUE(pump_until(
      [&] {
        for (wxWindow* top : wxTopLevelWindows) {
          auto* progress = dynamic_cast<gui::TransferProgressWindow*>(top);
          if (progress && progress->GetTitle() == "Uploading files..") window = progress;
        }
        return window && window->status_text().find("big.bin") != std::string::npos;
      },
      30));
  // The window deletes itself when it is closed at the end, so from here on a weak reference is
  // used in place of the plain pointer.
  wxWeakRef<gui::TransferProgressWindow> alive(window);
  {
    ModalAnswers answers;
    answers.then(wxID_YES);
    // While the transfer runs, Close asks first. The question is answered before Close returns, so
    // it can be checked right away.
    window->Close();
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].message, "Are you sure you want to cancel?");
  }
  // Yes stops the transfer but leaves the window open to show the result, so closing it takes a
  // second step.
  ASSERT_TRUE(pump_until([&] { return alive && alive->time_text() == "Cancelled"; }, 30));
  EXPECT_FALSE(stored_names("/").contains("big.bin"));
  alive->Close();  // "Close" now: no question
  ASSERT_TRUE(pump_until([&] { return !alive; }, 5));
}

}  // namespace
