// The main window's parts that need no storage service: the listing's sort keys and icons, the
// menus, the application password question, the start without a bucket, and a slow folder that
// must not freeze the window.
#include "gui/main_window.h"

#include <gtest/gtest.h>
#include <wx/menu.h>

#include <chrono>

#include "app_fixture.h"
#include "gui/file_icons.h"
#include "gui/listing_rows.h"
#include "gui/menus.h"
#include "gui/settings_dialog.h"
#include "gui/window_system.h"
#include "gui/wx_passwords.h"
#include "gui/wx_util.h"
#include "gui_support.h"
#include "support/memory_fs.h"
#include "support/script_server.h"
#include "vesk/errors.h"

namespace {

using gui::ListingRow;
using gui_testing::ModalAnswers;
using gui_testing::pump_until;

// Reduces rows to their names in row order, so a whole sort result can be compared with one
// literal list.
std::vector<std::string> names(const std::vector<ListingRow>& rows) {
  std::vector<std::string> out;
  for (const ListingRow& row : rows) out.push_back(row.name);
  return out;
}

// Builds the tree by file paths alone; the folders Docs and music come into being from the files
// put under them. The sizes are 3000, 20, 20 and 1 characters, so a sort by size has one clear
// largest file, one clear smallest and one tie.
std::shared_ptr<testing_support::MemoryFs> sample_fs() {
  auto fs = testing_support::MemoryFs::create();
  fs->add_file("/big.iso", std::string(3000, 'x'));
  fs->add_file("/Alpha.txt", std::string(20, 'x'));
  fs->add_file("/alpha.txt", std::string(20, 'x'));  // same key as Alpha.txt by name and size
  fs->add_file("/small", "x");
  fs->add_file("/music/song.mp3", "m");
  fs->add_file("/Docs/a", "a");
  return fs;
}

TEST(ListingRowsTest, ListingOrderIsFoldersFirstThenPathsByCodePoint) {
  auto fs = sample_fs();
  // By code point alone "Alpha.txt" would come before "Docs", so this list also proves that
  // folders form a group of their own. Within a group, capitals sort before small letters: "Docs"
  // before "music", "Alpha.txt" before "alpha.txt".
  EXPECT_EQ(
      names(gui::make_rows(fs->root()->items())),
      (std::vector<std::string>{"Docs", "music", "Alpha.txt", "alpha.txt", "big.iso", "small"}));
}

// Column sorts: folders' empty keys come first ascending; equal keys keep the order they were
// added in ascending and the reverse descending.
TEST(ListingRowsTest, ColumnSortsFollowTheirKeys) {
  auto fs = sample_fs();
  struct Case {
    gui::Column column;
    bool ascending;
    std::vector<std::string> expected;
  };
  // Each descending list is the exact mirror of its ascending one, ties and folders included. By
  // size ascending the keys run empty, empty, 1, 20, 20, 3000, with Alpha.txt before alpha.txt
  // because it was added first; descending starts at 3000 and puts alpha.txt first.
  for (const Case& c : std::vector<Case>{
           {gui::kColumnName,
            true,
            {"Docs", "music", "Alpha.txt", "alpha.txt", "big.iso", "small"}},
           {gui::kColumnName,
            false,
            {"small", "big.iso", "alpha.txt", "Alpha.txt", "music", "Docs"}},
           {gui::kColumnSize,
            true,
            {"Docs", "music", "small", "Alpha.txt", "alpha.txt", "big.iso"}},
           {gui::kColumnSize,
            false,
            {"big.iso", "alpha.txt", "Alpha.txt", "small", "music", "Docs"}},
       }) {
    SCOPED_TRACE(::testing::Message() << c.column << (c.ascending ? " ascending" : " descending"));
    // The rows are made afresh for each case because ties depend on the order before the sort.
    // Sorting the rows of the previous case again would make the result hang on the order of the
    // cases.
    std::vector<ListingRow> rows = gui::make_rows(fs->root()->items());
    gui::sort_rows(rows, c.column, c.ascending);
    EXPECT_EQ(names(rows), c.expected);
  }
}

TEST(ListingRowsTest, KeysOfDifferentKindsCompareAsText) {
  // One key is text and the other a number, so both are compared as text, where the empty string
  // comes before anything else. This is what puts folders ahead of files in a sort by size.
  EXPECT_TRUE(gui::key_less(std::string(), 5.0));
  EXPECT_FALSE(gui::key_less(5.0, std::string()));
  // As text "10" would come before "2".
  EXPECT_TRUE(gui::key_less(2.0, 10.0));  // numbers as numbers, not as text
  // In a pair the number decides first: 0 comes before 1 although "z" comes after "a". The text
  // would count only between equal numbers.
  EXPECT_TRUE(
      gui::key_less(std::make_pair(0, std::string("z")), std::make_pair(1, std::string("a"))));
}

TEST(FileIconsTest, FilesWithoutAKnownTypeShowTheGenericIcon) {
  wxImageList list(16, 16, true);
  gui::FileIcons icons(list);
  // The desktop's file types become ready while the event loop runs, so the test pumps until they
  // are there before it asks for an icon that depends on them.
  ASSERT_TRUE(pump_until([] { return gui::desktop_types_ready(); }));
  // A name without an extension can't have a type of its own, so its icon is the yardstick for the
  // generic one.
  const int generic = icons.file("README");
  EXPECT_EQ(icons.file("data.zz-no-such-type"), generic);
  EXPECT_EQ(icons.file("archive.tar.no-such-type-either"), generic);
  const int pdf = icons.file("report.pdf");
  EXPECT_NE(pdf, generic);
  EXPECT_NE(pdf, icons.folder());
  // Taken after the first PDF lookup, so that an unchanged count below proves that "other.PDF"
  // reused the image and added none to the list.
  const int count = list.GetImageCount();
  EXPECT_EQ(icons.file("other.PDF"), pdf);  // once per extension, whatever its case
  EXPECT_EQ(list.GetImageCount(), count);
}

TEST(MenusTest, BackupEntriesAreSortedByNameWithTheFirstNineHotkeys) {
  fsmap::BackupJobs jobs;
  // The ten names run from "job 11" to "job 20". With two digits in each, their order as text is
  // also their order as numbers.
  for (int i = 1; i <= 10; ++i)
    jobs["id-" + std::to_string(i)].name = "job " + std::to_string(i + 10);
  jobs["id-b"].name = "B";
  jobs["id-a"].name = "a";
  jobs["id-tom"].name = "Tom & Jerry";
  std::vector<gui::JobEntry> entries = gui::backup_menu_entries(jobs);
  // Thirteen jobs in code-point order: "B", "Tom & Jerry", "a", then "job 11" to "job 20" at
  // positions 3 to 12. Sorted by id, "id-1" would have come first instead.
  ASSERT_EQ(entries.size(), 13u);
  EXPECT_EQ(entries[0].label, "B");
  EXPECT_EQ(entries[0].hotkey, "Ctrl+1");
  // A single ampersand in a wx menu label marks the mnemonic letter, so the one in the job's name
  // is doubled to be shown as itself.
  EXPECT_EQ(entries[1].label, "Tom && Jerry");
  EXPECT_EQ(entries[1].job_id, "id-tom");
  EXPECT_EQ(entries[2].label, "a");
  // Position 8 is "job 16", the ninth entry and the last with a hotkey; positions 9 to 12, "job
  // 17" to "job 20", get an empty one.
  EXPECT_EQ(entries[8].hotkey, "Ctrl+9");
  for (std::size_t i = 9; i < entries.size(); ++i) EXPECT_EQ(entries[i].hotkey, "") << i;
  EXPECT_TRUE(gui::backup_menu_entries({}).empty());
}

TEST(MenusTest, ARecordBindsToANativeMenuAndIsRebuiltInPlace) {
  int clicked = 0;
  gui::Menu record;
  record.items.push_back(gui::Menu::item("&Open", "s3nav_go", "Ctrl+O", true, [&] { ++clicked; }));
  record.items.push_back(gui::Menu::separator());
  record.items.push_back(gui::Menu::item("Off", "", "", false, nullptr));
  wxMenu menu;
  // Fills the empty native menu from the record: three items, with the hotkey joined to the label
  // by a tab as wx expects it.
  gui::BoundMenu bound(menu, record);
  ASSERT_EQ(menu.GetMenuItemCount(), 3u);
  wxMenuItem* open = menu.FindItemByPosition(0);
  EXPECT_EQ(open->GetItemLabel(), "&Open\tCtrl+O");
  EXPECT_TRUE(open->GetBitmap().IsOk());
  EXPECT_TRUE(menu.FindItemByPosition(1)->IsSeparator());
  EXPECT_FALSE(menu.FindItemByPosition(2)->IsEnabled());
  // The event is built from the item's own id and handed straight to the menu, so the action runs
  // without the menu being opened on screen.
  wxCommandEvent event(wxEVT_MENU, open->GetId());
  menu.ProcessEvent(event);
  EXPECT_EQ(clicked, 1);

  // Keeps just "Open" in the record. The native menu changes only when the record is passed to
  // recreate, which refills the same wxMenu object.
  record.items.resize(1);
  bound.recreate(record);
  EXPECT_EQ(menu.GetMenuItemCount(), 1u);
  // The id is read from the menu again because the rebuilt item need not have the id of the old
  // one.
  wxCommandEvent again(wxEVT_MENU, menu.FindItemByPosition(0)->GetId());
  menu.ProcessEvent(again);
  EXPECT_EQ(clicked, 2);
}

TEST(ApplicationPasswordTest, WrongAnswersAskAgainAndCancelEndsTheProgram) {
  {
    ModalAnswers answers;
    // Each question takes the next answer in the queue. The empty text counts as a wrong password,
    // not as a cancel, so the third question is still asked and "secret" ends the loop.
    answers.then_text("nope").then_text("").then_text("secret");
    gui::ask_application_password("secret", gui::prompt_password_dialog);
    ASSERT_EQ(answers.seen().size(), 3u);
    for (const auto& seen : answers.seen()) {
      EXPECT_EQ(seen.title, "Protected application");
      EXPECT_EQ(seen.message, "This application is protected. Enter the password to proceed:");
    }
  }
  // The first set of answers ended with the braces above, so this one starts with its own queue
  // and its own record of questions.
  ModalAnswers answers;
  answers.then_text("nope").then(wxID_CANCEL);
  EXPECT_THROW(gui::ask_application_password("secret", gui::prompt_password_dialog),
               vesk::WrongPassword);
  // The wrong answer and the cancel are both recorded, which shows that the exception came from
  // the second question and not from the first wrong password.
  EXPECT_EQ(answers.seen().size(), 2u);
}

class MainWindowTest : public testing_support::S3ServerTest {
 protected:
  void TearDown() override {
    // wx normally puts off the deletion of a top-level window until the event loop is idle. The
    // windows therefore go only while the pump below runs, and the next test starts when the list
    // is empty or five seconds have passed.
    for (wxWindow* window : wxTopLevelWindows) window->Destroy();
    pump_until([] { return wxTopLevelWindows.empty(); }, 5);
  }
};

// The menu bar's entries, hotkeys and icons as the user sees them.
TEST_F(MainWindowTest, TheMenuBarHoldsEveryEntry) {
  // The bucket has to be set before the window is opened, because the window starts to list it at
  // once.
  gui_testing::use_bucket(server(), "brenvik-gui-menus");
  gui::MainWindow* window = gui::MainWindow::open(nullptr);
  ASSERT_TRUE(pump_until([&] { return !window->navigation()->busy(); }));
  wxMenuBar* bar = window->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->GetMenuCount(), 4u);
  struct Expected {
    int menu;
    std::vector<std::string> labels;
  };
  // The table gives, for each menu by its position in the bar, the labels in order. An empty label
  // stands for a separator; it matches the empty label of the separator item and is left out of
  // the icon check.
  for (const Expected& e : std::vector<Expected>{
           {0, {"Upload files", "Upload folder", "Create folder", "", "Exit\tAlt+X"}},
           {1, {"Create new job...\tCtrl+J"}},
           {2,
            {"Bucket manager", "Show debug log\tCtrl+L", "View past logs", "Usage report",
             "Validate filedb", "Verify stored files", "Settings...\tF12"}},
           {3, {"Send feedback\tCtrl+F1", "Product website", "About\tAlt+F1"}}}) {
    SCOPED_TRACE(e.menu);
    wxMenu* menu = bar->GetMenu(e.menu);
    // The count must match before the loop runs, since FindItemByPosition gives a null pointer for
    // a position the menu doesn't have.
    ASSERT_EQ(menu->GetMenuItemCount(), e.labels.size());
    for (std::size_t i = 0; i < e.labels.size(); ++i) {
      wxMenuItem* item = menu->FindItemByPosition(i);
      EXPECT_EQ(item->GetItemLabel().utf8_string(), e.labels[i]);
      if (!item->IsSeparator()) {
        EXPECT_TRUE(item->GetBitmap().IsOk()) << e.labels[i];
      }
    }
  }
  EXPECT_EQ(bar->GetMenuLabel(0), "&File");
  EXPECT_EQ(bar->GetMenuLabel(1), "&Backups");

  // Jobs appear after a rebuild, with a separator before "Create new job...".
  appstate::cfg().edit([](nlohmann::json& data) {
    // nlohmann::json turns a braced list of pairs that each begin with a string into an object, so
    // this is one job under the key "id-1". The empty folder lists need json::array(), as empty
    // braces would give null.
    data["backup_jobs"] = {{"id-1",
                            {{"name", "Tom & Jerry"},
                             {"propagate_deletes", false},
                             {"include_folders", nlohmann::json::array()},
                             {"exclude_folders", nlohmann::json::array()}}}};
  });
  window->refresh_backups_menu();
  wxMenu* backups = bar->GetMenu(1);
  ASSERT_EQ(backups->GetMenuItemCount(), 3u);
  EXPECT_EQ(backups->FindItemByPosition(0)->GetItemLabel(), "Tom && Jerry\tCtrl+1");
  // GetItemLabelText drops the tab with the hotkey and turns the doubled ampersand back into one,
  // giving the name as the user reads it.
  EXPECT_EQ(backups->FindItemByPosition(0)->GetItemLabelText(), "Tom & Jerry");
  EXPECT_TRUE(backups->FindItemByPosition(1)->IsSeparator());

  // Nothing selected: Download and Delete are greyed.
  gui::Menu context = window->context_menu();
  ASSERT_EQ(context.items.size(), 5u);
  std::vector<std::string> labels;
  for (const gui::Menu& entry : context.items) labels.push_back(entry.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Download", "Upload files", "Upload folder",
                                              "Create folder", "Delete"}));
  EXPECT_FALSE(context.items[0].enabled);
  EXPECT_TRUE(context.items[1].enabled);
  EXPECT_FALSE(context.items[4].enabled);
  // The version text is written out here, so it has to be changed together with the one the window
  // shows.
  EXPECT_EQ(window->GetStatusBar()->GetStatusText(1), "Brenvik, version: 1.1 r3448");
  EXPECT_EQ(window->GetTitle(), "Brenvik");
}

// Without a bucket the settings come first; leaving them without one ends the application about
// half a second after the error box.
TEST_F(MainWindowTest, WithoutABucketTheWindowClosesAfterSaying) {
  gui_testing::use_bucket(server(), "");
  ModalAnswers answers;
  // The answer is queued before anything can open the error box: a modal box with no answer
  // waiting would hold up the test.
  answers.then(wxID_OK);
  // The weak reference turns null when the window is destroyed, which is how the wait below learns
  // that it is gone.
  wxWeakRef<gui::MainWindow> window = gui::MainWindow::open(nullptr);
  gui::SettingsDialog* settings = nullptr;
  // The condition is an assignment: the pump goes on until a settings window is found and leaves
  // the pointer to it in the variable.
  ASSERT_TRUE(pump_until([&] { return settings = gui_testing::find_top<gui::SettingsDialog>(); }));
  EXPECT_FALSE(window->IsEnabled()) << "the settings window keeps the others disabled";
  settings->Close();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return !window; }, 10));
  // The limit is a little below half a second to leave room for the timer and for the moment at
  // which the clock was started.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].title, "Application not configured");
  EXPECT_EQ(answers.seen()[0].message,
            "You need to select a S3 storage bucket for this application to work");
}

// A bucket folder of 10,000 objects on a service that takes 1.5 s to answer: the event loop keeps
// turning while the listing is on its way and while it is shown.
TEST(SlowListingTest, TheWindowStaysResponsiveWhileAFolderLists) {
  // The server plays back prepared bytes, so the size of the listing and the delay are exact and
  // no real bucket has to be filled.
  testing_support::ScriptServer server;
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>slow</Name>"
      "<Prefix></Prefix><Marker></Marker><MaxKeys>10000</MaxKeys><Delimiter>/</Delimiter>"
      "<IsTruncated>false</IsTruncated>";
  for (int i = 0; i < 10000; ++i) {
    // Numbers divisible by three become .jpg and the others .txt: file-0.jpg, file-1.txt,
    // file-2.txt, file-3.jpg. The listing so holds two file types, mixed throughout.
    body += "<Contents><Key>file-" + std::to_string(i) + (i % 3 ? ".txt" : ".jpg") +
            "</Key><LastModified>2026-03-01T10:00:00.000Z</LastModified>"
            "<ETag>&quot;0cc175b9c0f1b6a831c399e269772661&quot;</ETag><Size>1</Size>"
            "<StorageClass>STANDARD</StorageClass></Contents>";
  }
  body += "</ListBucketResult>";
  // The content length is taken from the finished body, so this must come after the closing tag is
  // added. With a wrong length the client would cut the XML short or wait for more.
  testing_support::Answer listing{
      "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body};
  listing.delay_seconds = 1.5;
  server.answer(listing);

  gui_testing::use_scripted_service(server.port(), "slow");

  auto* frame = gui::toolkit_owned<wxFrame>(nullptr, wxID_ANY, "slow");
  // The panel is used alone in a plain frame with empty hooks, so the times measured belong to the
  // listing and not to the rest of the main window.
  auto* panel = gui::toolkit_owned<gui::FsNavigationPanel>(frame, gui::FsNavigationPanel::Hooks{});
  frame->Show();
  panel->set_filesystem(appstate::target().get().fs);

  // The timer is the probe: it ticks only while the event loop turns, so anything that blocks the
  // GUI thread shows up as a long gap between two ticks.
  wxTimer ticks;
  std::chrono::steady_clock::duration longest{};
  auto last = std::chrono::steady_clock::now();
  ticks.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    auto now = std::chrono::steady_clock::now();
    longest = std::max(longest, now - last);
    last = now;
  });
  // A tick is due every 20 ms. Waiting for the server on the GUI thread would leave a gap of about
  // 1500 ms, far above the 200 ms allowed below.
  ticks.Start(20);
  panel->refresh();
  ASSERT_TRUE(pump_until([&] { return panel->listing()->rows().size() == 10000; }, 120));
  ASSERT_TRUE(pump_until([&] { return !panel->busy(); }, 10));
  // A gap is measured only when the next tick arrives, so the loop runs a little longer to catch a
  // block at the very end of the listing.
  gui_testing::pump_for(0.2);
  ticks.Stop();
  EXPECT_LT(longest, std::chrono::milliseconds(200))
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  // The listing says it isn't truncated, so one request fetches all 10,000 objects; a second would
  // mean that the folder was listed twice.
  EXPECT_EQ(server.received().size(), 1u);
  frame->Destroy();
}

}  // namespace
