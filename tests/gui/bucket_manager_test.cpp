// The bucket manager against the local S3 server: the table of the account's buckets, sizes,
// creation in a region, deletion with its safety questions and progress, and failures.
#include "gui/bucket_manager.h"

#include <gtest/gtest.h>
#include <wx/button.h>

#include <algorithm>
#include <set>

#include "app_fixture.h"
#include "gui/bucket_tasks.h"
#include "gui/images.h"
#include "gui_support.h"
#include "support/script_server.h"
#include "vesk/aws/s3/errors.h"
#include "vesk/humanize/humanize.h"

namespace {

using gui::BucketManager;
using gui::BucketRowPtr;
using gui_testing::ModalAnswers;
using gui_testing::pump_until;
using vesk::aws::s3::Bucket;

// The names keep the order of the service's listing, which the first test compares with the order
// of the table's rows.
std::vector<std::string> server_buckets() {
  std::vector<std::string> names;
  for (Bucket* bucket : Bucket::list_buckets()) names.push_back(bucket->name());
  return names;
}

// The match is exact and case-sensitive, so "photos" and "Photos" are two different buckets here.
bool on_server(const std::string& name) {
  std::vector<std::string> names = server_buckets();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Makes the bucket `name` holding `count` objects of `size` bytes each.
void make_bucket(const std::string& name, int count = 0, std::size_t size = 10) {
  Bucket& bucket = Bucket::create(name);
  // Keys run from file-0 to file-(count - 1); with the default count of 0 nothing is stored and
  // the bucket stays empty.
  for (int i = 0; i < count; ++i) {
    bucket.PUT("file-" + std::to_string(i), std::string(size, 'x'));
  }
}

// A test makes its buckets first, then calls open(), which shows the window and waits until it is
// idle. After that it drives the window through select() and calculate() or the window's own
// methods, calls wait() for the work they start, and compares the rows with what the server holds.
// Texts that passed through the Items cell are in items_seen_, reported errors in errors_.
class BucketManagerTest : public testing_support::S3ServerTest {
 protected:
  void SetUp() override {
    S3ServerTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be checked
    // here before server() is used.
    if (HasFatalFailure()) return;
    // The bucket the settings name, one per test (the server outlives the test).
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // For example, the test CreatesBucketsInARegion gets "bm-cfg-createsbucketsinaregion". Lower
    // case is needed because the server refuses upper-case names.
    configured_ = "bm-cfg-" + std::string(info->name());
    for (char& c : configured_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // S3 allows at most 63 characters in a bucket name. The longest name in this group comes to 56
    // characters with the prefix, so the cut changes none now; two longer test names that agree in
    // their first 60 characters would share a bucket.
    configured_ = configured_.substr(0, 60);
    gui_testing::use_bucket(server(), configured_);
  }
  // Destroy() only schedules a top-level window for deletion, so events are pumped until the
  // toolkit's window list is empty. Otherwise the next test could start with this window still
  // there. manager_ is null when the test opened no window or it is already gone.
  void TearDown() override {
    if (manager_) manager_->Destroy();
    pump_until([] { return wxTopLevelWindows.empty(); }, 5);
  }

  // Call it after the buckets are made. The observer captures the fixture, which is fine as long
  // as TearDown removes the window before the fixture goes.
  BucketManager& open() {
    manager_ = gui::show_bucketman_win(nullptr);
    manager_->set_items_observer([this](const std::string& name, const std::string& text) {
      items_seen_.push_back(name + ": " + text);
    });
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return nothing.
    EXPECT_TRUE(wait());
    return *manager_;
  }
  // Runs the event loop until the window has no work left, for at most 60 seconds. A window that
  // has been destroyed does not count as idle, so the wait then ends in a failure and not in a
  // null access.
  bool wait() {
    return pump_until([this] { return manager_ && !manager_->busy(); }, 60);
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> names;
    for (const BucketRowPtr& row : manager_->table()->rows()) names.push_back(row->name());
    return names;
  }
  bool is_shown(const std::string& name) const {
    std::vector<std::string> names = shown();
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // Looks the row up in the table at each call, so it has to be on show at that moment. For an
  // unknown name the test is marked as failed and a row outside the table is returned, so that
  // callers such as items() can still dereference the result.
  BucketRowPtr row(const std::string& name) const {
    for (const BucketRowPtr& row : manager_->table()->rows()) {
      if (row->name() == name) return row;
    }
    ADD_FAILURE() << "no row " << name;
    return std::make_shared<gui::BucketRow>(Bucket::get(name), vesk::tz::DateTime());
  }
  std::string items(const std::string& name) const { return row(name)->cell(gui::kBucketItems); }
  std::string size(const std::string& name) const { return row(name)->cell(gui::kBucketSize); }
  // Replaces the selection with the rows of these names; each name must be in the table, or row()
  // records a failure.
  void select(const std::vector<std::string>& names) {
    std::vector<BucketRowPtr> rows;
    for (const std::string& name : names) rows.push_back(row(name));
    manager_->table()->select(rows);
  }
  // The window sizes the buckets that are selected, so the selection comes first; the numbers can
  // be read once wait() has returned.
  void calculate(const std::vector<std::string>& names) {
    select(names);
    manager_->calculate_size();
    EXPECT_TRUE(wait());
  }
  // rfind with position 0 matches at the start only: "bm-size-one: listing" finds "bm-size-one:
  // listing... 1 object" but not the same words further on in a text.
  bool saw(const std::string& prefix) const {
    return std::any_of(items_seen_.begin(), items_seen_.end(),
                       [&](const std::string& seen) { return seen.rfind(prefix, 0) == 0; });
  }
  // Read from the settings in force, where use_bucket() has put the server's secret key; the
  // deletion question expects this string.
  static std::string secret() { return appstate::cfg().settings()->keys.secret; }

  std::string configured_;
  // Weak, because the toolkit owns the window: it turns null when the window is destroyed, which
  // wait() and TearDown() check.
  wxWeakRef<BucketManager> manager_;
  // Entries have the form "name: text", in the order they were reported. They keep short-lived
  // texts such as "creating..." that a cell no longer shows when wait() returns.
  std::vector<std::string> items_seen_;
  // Tests that expect no failure end by checking that its texts are empty.
  gui_testing::ReportedErrors errors_;
};

TEST_F(BucketManagerTest, ShowsTheFrameAndTheAccountsBuckets) {
  make_bucket("bm-list-b");
  make_bucket("bm-list-a");
  BucketManager& manager = open();
  EXPECT_EQ(manager.GetTitle(), "S3 Buckets Manager");
  EXPECT_EQ(manager.create_button()->GetLabel(), "Create bucket");
  EXPECT_EQ(manager.size_button()->GetLabel(), "Calculate size");
  EXPECT_EQ(manager.delete_button()->GetLabel(), "Delete");
  EXPECT_TRUE(manager.table()->IsEnabled());

  // In the service's order, each once.
  EXPECT_EQ(shown(), server_buckets());
  // Buckets of other tests may be listed too, as the server is shared. The whole table is
  // therefore compared with the server's own list, and single buckets are looked up by name.
  EXPECT_TRUE(is_shown("bm-list-a"));
  // Opening the window does not size the buckets: both cells show "?" until a calculation is asked
  // for.
  EXPECT_EQ(items("bm-list-a"), "?");
  EXPECT_EQ(size("bm-list-a"), "?");
  EXPECT_EQ(row("bm-list-a")->cell(gui::kBucketCreated),
            vesk::humanize::humanize_datetime(Bucket::get("bm-list-a").created()));

  gui::BucketsTable& table = *manager.table();
  const char* headers[] = {"Name", "Items", "Size", "Created"};
  for (int column = 0; column < gui::kBucketColumnCount; ++column) {
    wxListItem item;
    // The mask says which fields GetColumn fills in; without it the header text would not be
    // fetched.
    item.SetMask(wxLIST_MASK_TEXT);
    table.GetColumn(column, item);
    EXPECT_EQ(item.GetText(), headers[column]);
  }
  EXPECT_EQ(table.GetColumnWidth(gui::kBucketItems), 90);
  EXPECT_EQ(table.GetColumnWidth(gui::kBucketSize), 80);
  EXPECT_EQ(table.GetColumnWidth(gui::kBucketCreated), 220);
  // The four widths must add up to the client width. The fixed columns take 90 + 80 + 220 = 390
  // pixels, so Name gets the client width less 390.
  auto name_fills = [&] {
    int total = 0;
    for (int column = 0; column < gui::kBucketColumnCount; ++column) {
      total += table.GetColumnWidth(column);
    }
    return total == table.GetClientSize().x;
  };
  EXPECT_TRUE(pump_until(name_fills, 5));
  // After the user drags a border, the Name column takes what the others leave again.
  table.SetColumnWidth(gui::kBucketCreated, 300);
  // Setting a width from code is not a user's drag, so the event that ends a drag is sent by hand.
  // With Created at 300 the other columns take 470 pixels, and Name has to give up 80.
  wxListEvent dragged(wxEVT_LIST_COL_END_DRAG, table.GetId());
  dragged.SetEventObject(&table);
  table.GetEventHandler()->ProcessEvent(dragged);
  EXPECT_TRUE(pump_until(name_fills, 5));

  // The region menu: five entries with their flags.
  gui::Menu regions = manager.region_menu();
  std::vector<std::pair<std::string, std::string>> entries;
  for (const gui::Menu& entry : regions.items) entries.emplace_back(entry.label, entry.icon);
  EXPECT_EQ(entries,
            (std::vector<std::pair<std::string, std::string>>{{"Virginia, US", "flag-us"},
                                                              {"N. California, US", "flag-us"},
                                                              {"Ireland", "flag-eu"},
                                                              {"Singapore", "flag-sg"},
                                                              {"Japan", "flag-jp"}}));
  // Checks that each icon name used in the menu leads to a usable image.
  for (const char* flag : {"flag-us", "flag-eu", "flag-sg", "flag-jp"}) {
    EXPECT_TRUE(gui::bitmap(flag).IsOk()) << flag;
  }
  EXPECT_TRUE(errors_.texts.empty());
}

TEST_F(BucketManagerTest, CalculatesSizesOnceAndKeepsThem) {
  make_bucket("bm-size-one", 1, 1024);
  make_bucket("bm-size-empty");
  make_bucket("bm-size-many", 3, 1048576);
  open();
  // The totals are 1,024 bytes, nothing, and 3 x 1,048,576 = 3,145,728 bytes, which the cells show
  // as "1 KB", "empty" and "3.00 MB".
  calculate({"bm-size-one", "bm-size-empty", "bm-size-many"});
  EXPECT_EQ(items("bm-size-one"), "1 object");
  EXPECT_EQ(size("bm-size-one"), "1 KB");
  EXPECT_EQ(items("bm-size-empty"), "none");
  EXPECT_EQ(size("bm-size-empty"), "empty");
  EXPECT_EQ(items("bm-size-many"), "3 objects");
  EXPECT_EQ(size("bm-size-many"), "3.00 MB");
  EXPECT_TRUE(saw("bm-size-one: listing..."));

  // A second click shows the kept numbers: an object stored meanwhile is not counted.
  Bucket::get("bm-size-one").PUT("later", std::string("x"));
  // Cleared so that the check below sees only the texts of the second click; the first one did
  // report a listing.
  items_seen_.clear();
  calculate({"bm-size-one"});
  EXPECT_EQ(items("bm-size-one"), "1 object");
  EXPECT_FALSE(saw("bm-size-one: listing"));

  // Sorting by Size keeps the selection on the same buckets.
  select({"bm-size-many"});
  manager_->table()->sort_by(gui::kBucketSize);  // another column: ascending
  std::vector<std::string> names = shown();
  // The positions come from one copy of the names, so they can be compared with each other.
  // Ascending by size gives: unlisted, 0, 1,024 and 3,145,728 bytes.
  auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name); };
  EXPECT_LT(at("bm-size-empty"), at("bm-size-one"));
  EXPECT_LT(at("bm-size-one"), at("bm-size-many"));
  EXPECT_LT(at(configured_), at("bm-size-empty"));  // not listed: first
  // Sorting moves the rows, so a selection kept by position would now point at some other bucket.
  std::vector<BucketRowPtr> selected = manager_->table()->selected_rows();
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0]->name(), "bm-size-many");
  EXPECT_TRUE(errors_.texts.empty());
}

TEST_F(BucketManagerTest, CreatesBucketsInARegion) {
  BucketManager& manager = open();
  {
    // The question is asked inside create_bucket(), so the answer has to be queued before the
    // call. A block of its own for each step keeps seen() and unexpected() to that step.
    ModalAnswers answers;
    answers.then_text("Photos");
    manager.create_bucket("eu", "Ireland");
    ASSERT_TRUE(wait());
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "New bucket in Ireland datacenter");
    EXPECT_EQ(answers.seen()[0].message, "Enter unique name for the new bucket:");
  }
  // Outside the default region the name is lower-cased before it is used, so "Photos" typed for
  // "eu" becomes "photos" in the row and on the server.
  EXPECT_TRUE(on_server("photos"));
  EXPECT_TRUE(saw("photos: creating..."));
  // A new bucket is known to hold nothing, so its cells show that at once, with no calculation and
  // no "?".
  EXPECT_EQ(items("photos"), "none");
  EXPECT_EQ(size("photos"), "empty");

  // The name of a row the window has: nothing happens, nothing is asked of the service.
  const std::size_t rows = shown().size();
  {
    ModalAnswers answers;
    // Lower-cased for "japan" this is "photos" again, the row made above.
    answers.then_text("PHOTOS");
    manager.create_bucket("japan", "Japan");
    ASSERT_TRUE(wait());
    EXPECT_EQ(answers.unexpected(), 0);
  }
  EXPECT_EQ(shown().size(), rows);

  // Cancelled, or no name: nothing.
  {
    ModalAnswers answers;
    // One answer for each of the two calls: the first is cancelled, the second confirmed with an
    // empty name.
    answers.then(wxID_CANCEL).then_text("");
    manager.create_bucket("eu", "Ireland");
    manager.create_bucket("eu", "Ireland");
    ASSERT_TRUE(wait());
    EXPECT_EQ(answers.unexpected(), 0);
  }
  EXPECT_EQ(shown().size(), rows);

  // The default region keeps the name as typed; this server refuses upper-case names, and a
  // failed creation only takes its row away again (no box, no error report) and forgets the name.
  {
    ModalAnswers answers;
    // For "us" the name stays "Photos", which is not the existing "photos", so the creation is
    // really tried: its "creating..." text appears before the row goes away.
    answers.then_text("Photos");
    manager.create_bucket("us", "Virginia, US");
    ASSERT_TRUE(wait());
    EXPECT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.unexpected(), 0);
  }
  EXPECT_TRUE(saw("Photos: creating..."));
  EXPECT_FALSE(is_shown("Photos"));
  EXPECT_EQ(manager.cached_row("Photos"), nullptr);
  EXPECT_EQ(shown().size(), rows);
  EXPECT_TRUE(errors_.texts.empty());
}

TEST_F(BucketManagerTest, DeletesABucketOfManyObjectsWithProgress) {
  // Enough objects for the deletion to report counts on its way, not just its start and end.
  make_bucket("bm-delete-many", 300, 16);
  BucketManager& manager = open();
  select({"bm-delete-many"});
  {
    ModalAnswers answers;
    answers.then_text(secret());
    manager.delete_selected();
    // The question is over when delete_selected() returns, so it can be checked before the wait;
    // the deletion itself is finished only after wait().
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "Deleting entire bucket");
    EXPECT_EQ(answers.seen()[0].message,
              "As a security measure, you have to enter your Amazon Secret Key before proceeding");
    EXPECT_TRUE(wait());
  }
  EXPECT_FALSE(is_shown("bm-delete-many"));
  EXPECT_EQ(manager.cached_row("bm-delete-many"), nullptr);
  EXPECT_FALSE(on_server("bm-delete-many"));
  EXPECT_TRUE(saw("bm-delete-many: deleting..."));
  // The space after the dots separates a counted text, such as "deleting... 120 of 300", from the
  // plain "deleting..." at the start.
  const bool counted = std::any_of(items_seen_.begin(), items_seen_.end(), [](const auto& seen) {
    return seen.rfind("bm-delete-many: deleting... ", 0) == 0 &&
           seen.find(" of 300") != std::string::npos;
  });
  EXPECT_TRUE(counted);
  EXPECT_TRUE(errors_.texts.empty());
}

TEST_F(BucketManagerTest, AsksOnceForSeveralBucketsAndNotForEmptyOnes) {
  make_bucket("bm-two-empty");
  make_bucket("bm-two-full", 2);
  make_bucket("bm-alone-empty");
  BucketManager& manager = open();
  // bm-two-full is left out on purpose: it stays unsized, so the window cannot know whether it is
  // empty.
  calculate({"bm-two-empty", "bm-alone-empty"});
  EXPECT_EQ(items("bm-alone-empty"), "none");

  // Sized and found empty: no question.
  select({"bm-alone-empty"});
  {
    // No answer is queued, and a question would show up in seen().
    ModalAnswers answers;
    manager.delete_selected();
    ASSERT_TRUE(wait());
    EXPECT_TRUE(answers.seen().empty());
  }
  EXPECT_FALSE(on_server("bm-alone-empty"));
  EXPECT_FALSE(is_shown("bm-alone-empty"));

  // One of them never sized: one question, under the title for two buckets.
  select({"bm-two-empty", "bm-two-full"});
  {
    ModalAnswers answers;
    answers.then_text(secret());
    manager.delete_selected();
    ASSERT_TRUE(wait());
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "Deleting 2 buckets");
  }
  EXPECT_FALSE(on_server("bm-two-empty"));
  EXPECT_FALSE(on_server("bm-two-full"));
  EXPECT_TRUE(errors_.texts.empty());
}

TEST_F(BucketManagerTest, WrongKeyCancelAndTheConfiguredBucketDeleteNothing) {
  make_bucket("bm-keep", 2);
  BucketManager& manager = open();
  select({"bm-keep"});
  {
    ModalAnswers answers;
    // The first answer is the key with one character too many, the second closes the warning that
    // follows.
    answers.then_text(secret() + "x").then(wxID_OK);
    manager.delete_selected();
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[1].title, "Wrong Secret Key");
    EXPECT_EQ(answers.seen()[1].message, "Entered string does not match your Secret Key");
  }
  {
    ModalAnswers answers;
    answers.then(wxID_CANCEL);
    manager.delete_selected();
    EXPECT_EQ(answers.seen().size(), 1u);
  }
  // The configured bucket among the selection: a warning, and no question.
  select({"bm-keep", configured_});
  {
    ModalAnswers answers;
    answers.then(wxID_OK);
    manager.delete_selected();
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "Bucket in use");
    EXPECT_NE(answers.seen()[0].message.find("choose another bucket in the settings first"),
              std::string::npos);
    EXPECT_EQ(answers.unexpected(), 0);
  }
  ASSERT_TRUE(wait());
  EXPECT_TRUE(on_server("bm-keep"));
  EXPECT_TRUE(on_server(configured_));
  // Checked on the server and not only in the table: both objects are still there.
  EXPECT_EQ(Bucket::get("bm-keep").list_objects().objects.size(), 2u);
  // A "?" in the cell and no "deleting" text seen show that no deletion was even started for this
  // row.
  EXPECT_EQ(items("bm-keep"), "?");
  EXPECT_FALSE(saw("bm-keep: deleting"));
  // Nothing selected: nothing at all.
  manager.table()->select({});
  {
    ModalAnswers answers;
    manager.delete_selected();
    EXPECT_TRUE(answers.seen().empty());
  }
  EXPECT_TRUE(errors_.texts.empty());
}

TEST_F(BucketManagerTest, AFailedDeletionIsReportedAndLeavesItsRow) {
  make_bucket("bm-vanishing");
  BucketManager& manager = open();
  // Sizing it first makes it known to be empty, so delete_selected() asks no question and no
  // answers need to be queued.
  calculate({"bm-vanishing"});
  // Gone behind the window's back: deleting it fails at the service.
  Bucket::get("bm-vanishing").remove();
  select({"bm-vanishing"});
  manager.delete_selected();
  ASSERT_TRUE(wait());
  // The report may come after the window has gone idle, so it gets a wait of its own of up to 10
  // seconds.
  EXPECT_TRUE(pump_until([&] { return !errors_.texts.empty(); }, 10));
  ASSERT_TRUE(is_shown("bm-vanishing"));
  // The cell still shows the text of the attempt; the busy count of 0 tells that the attempt has
  // ended.
  EXPECT_EQ(items("bm-vanishing"), "deleting...");
  EXPECT_EQ(row("bm-vanishing")->busy, 0);
}

// The objects are only named, as key-0, key-1 and so on, and not stored: the scripted server gives
// its prepared answers whatever the key.
std::vector<vesk::aws::s3::Object> objects_of(const std::string& bucket, int count) {
  std::vector<vesk::aws::s3::Object> objects;
  for (int i = 0; i < count; ++i) {
    objects.emplace_back(Bucket::get(bucket), "key-" + std::to_string(i));
  }
  return objects;
}

// Eight deletions on a service that takes 0.4 s for each: four requests are in flight at once,
// each key is asked for once, and the progress ends at the full count.
TEST(DeleteObjectsTest, KeepsSeveralRequestsInFlight) {
  testing_support::ScriptServer server;
  // One prepared answer for each expected request, each held back by 0.4 s so that overlapping
  // requests show in the total time.
  for (int i = 0; i < 8; ++i) {
    testing_support::Answer deleted{"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"};
    deleted.delay_seconds = 0.4;
    server.answer(deleted);
  }
  gui_testing::use_scripted_service(server.port());
  std::vector<vesk::aws::s3::Object> objects = objects_of("parallel", 8);
  std::vector<std::int64_t> progress;
  const auto start = std::chrono::steady_clock::now();
  gui::delete_objects(objects, 4, [&](std::int64_t deleted) { progress.push_back(deleted); });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  // Eight requests over four connections: each connection is used again and not opened anew for
  // every key.
  EXPECT_EQ(server.connections(), 4);
  // The limit lies between the two times: 2 rounds x 0.4 s leaves 1.6 s to spare on a slow
  // machine, and 8 x 0.4 s is still caught.
  EXPECT_LT(took.count(), 2.4);  // one request at a time takes 3.2 s; four at a time 0.8 s
  // Requests from several threads arrive in no fixed order, so the lines are compared without one.
  // A multiset and not a set, so that a key asked for twice would show.
  std::multiset<std::string> lines;
  for (const testing_support::Received& request : server.received()) {
    lines.insert(request.request_line());
  }
  std::multiset<std::string> expected;
  for (int i = 0; i < 8; ++i)
    expected.insert("DELETE /parallel/key-" + std::to_string(i) + " HTTP/1.1");
  EXPECT_EQ(lines, expected);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 8);
  // Counts may repeat but must not go back.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// The first refusal stops the others from starting new requests; it reaches the caller once every
// thread has stopped. Nothing to delete starts no thread and sends nothing.
TEST(DeleteObjectsTest, StopsAtTheFirstFailure) {
  testing_support::ScriptServer server;
  const std::string refusal =
      "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
  // There is a refusal ready for each of the 20 keys, so a deletion that went on after the first
  // one would show in the number of requests.
  for (int i = 0; i < 20; ++i) {
    server.answer("HTTP/1.1 403 Forbidden\r\nContent-Type: application/xml\r\nContent-Length: " +
                  std::to_string(refusal.size()) + "\r\n\r\n" + refusal);
  }
  gui_testing::use_scripted_service(server.port());
  std::vector<vesk::aws::s3::Object> objects = objects_of("refused", 20);
  // Caught by hand and not with EXPECT_THROW, because the error's title is checked too.
  try {
    gui::delete_objects(objects, 4, [](std::int64_t) {});
    ADD_FAILURE() << "no error";
  } catch (const vesk::aws::s3::S3ServiceError& e) {
    EXPECT_EQ(e.title(), "AccessDenied");
  }
  const std::size_t sent = server.received().size();
  EXPECT_GE(sent, 1u);
  // Each of the four threads may have one request under way when the first refusal comes in, but
  // none may start a second.
  EXPECT_LE(sent, 4u);

  std::vector<vesk::aws::s3::Object> none;
  std::vector<std::int64_t> progress;
  gui::delete_objects(none, 4, [&](std::int64_t deleted) { progress.push_back(deleted); });
  // An empty list still reports once, with 0; the count of received requests stays the same.
  EXPECT_EQ(progress, std::vector<std::int64_t>{0});
  EXPECT_EQ(server.received().size(), sent);
}

}  // namespace
