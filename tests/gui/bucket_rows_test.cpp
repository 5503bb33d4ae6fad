// The bucket table's rows without the toolkit: cells, sort values and order, the header-click
// rules, the name a new bucket gets and the progress texts.
#include "gui/bucket_rows.h"

#include <gtest/gtest.h>

#include "vesk/tz/zones.h"

namespace {

using gui::BucketRow;
using gui::BucketRowPtr;
using vesk::aws::s3::Bucket;
using vesk::aws::s3::Object;

// No value for `sizes` makes a row that was never listed; an empty vector makes one that was
// listed and found empty. The rows below depend on this difference. `day` is the day in March
// 2010, UTC, on which the bucket was created.
BucketRowPtr make_row(const std::string& name, std::optional<std::vector<std::int64_t>> sizes,
                      int day) {
  auto row = std::make_shared<BucketRow>(Bucket::get(name),
                                         vesk::tz::utc().make(2010, 3, static_cast<unsigned>(day)));
  if (sizes) {
    // Makes the list present before anything is added, so that an empty `sizes` still counts as
    // listed.
    row->objects.emplace();
    for (std::size_t i = 0; i < sizes->size(); ++i) {
      Object object(*row->bucket, "key" + std::to_string(i));
      object.size = (*sizes)[i];
      row->objects->push_back(object);
    }
  }
  return row;
}

std::vector<std::string> names(const std::vector<BucketRowPtr>& rows) {
  std::vector<std::string> out;
  for (const BucketRowPtr& row : rows) out.push_back(row->name());
  return out;
}

TEST(BucketRowsTest, CellsOfUnlistedListedAndBusyRows) {
  BucketRowPtr unlisted = make_row("rows-unlisted", std::nullopt, 1);
  EXPECT_EQ(unlisted->cell(gui::kBucketName), "rows-unlisted");
  EXPECT_EQ(unlisted->cell(gui::kBucketItems), "?");
  EXPECT_EQ(unlisted->cell(gui::kBucketSize), "?");
  // Not listed is not the same as empty: the bucket may hold objects, so it must not pass for one
  // that can be deleted without a question.
  EXPECT_FALSE(unlisted->known_empty());

  BucketRowPtr empty = make_row("rows-empty", std::vector<std::int64_t>{}, 1);
  EXPECT_EQ(empty->cell(gui::kBucketItems), "none");
  EXPECT_EQ(empty->cell(gui::kBucketSize), "empty");
  EXPECT_TRUE(empty->known_empty());

  BucketRowPtr one = make_row("rows-one", std::vector<std::int64_t>{1024}, 1);
  EXPECT_EQ(one->cell(gui::kBucketItems), "1 object");
  EXPECT_EQ(one->cell(gui::kBucketSize), "1 KB");

  // 1,048,576 + 1,048,576 + 0 = 2,097,152 bytes, or 2.00 MB; the object of size 0 adds nothing to
  // the size but counts as an item.
  BucketRowPtr three = make_row("rows-three", std::vector<std::int64_t>{1048576, 1048576, 0}, 1);
  EXPECT_EQ(three->cell(gui::kBucketItems), "3 objects");
  EXPECT_EQ(three->cell(gui::kBucketSize), "2.00 MB");

  // An operation's text stands in the Items cell only; the size stays as it was.
  three->status = "deleting...";
  EXPECT_EQ(three->cell(gui::kBucketItems), "deleting...");
  EXPECT_EQ(three->cell(gui::kBucketSize), "2.00 MB");
}

// A missing value (a bucket not listed yet) sorts before every present one ascending, after them
// descending; equal values keep their order both ways.
TEST(BucketRowsTest, SortsByEachColumn) {
  struct Case {
    gui::BucketColumn column;
    bool ascending;
    std::vector<std::string> expected;
  };
  // name, object sizes (none: not listed), day of creation
  auto rows_fixture = [] {
    // Object counts are 2 for b, 0 for a and 1 for e, but the sizes are 20, 0 and 5,000 bytes, so
    // Items and Size must give different orders. Ties are built in: C and d are both unlisted, and
    // a and e share day 2.
    return std::vector<BucketRowPtr>{
        make_row("sort-b", std::vector<std::int64_t>{10, 10}, 3),
        make_row("sort-C", std::nullopt, 1),
        make_row("sort-a", std::vector<std::int64_t>{}, 2),
        make_row("sort-d", std::nullopt, 4),
        make_row("sort-e", std::vector<std::int64_t>{5000}, 2),
    };
  };
  // Descending is not the ascending list read backwards: C stays before d by Items and Size, and a
  // before e by Created, as in the input.
  const Case cases[] = {
      // Code-point order: upper case before lower case.
      {gui::kBucketName, true, {"sort-C", "sort-a", "sort-b", "sort-d", "sort-e"}},
      {gui::kBucketName, false, {"sort-e", "sort-d", "sort-b", "sort-a", "sort-C"}},
      {gui::kBucketItems, true, {"sort-C", "sort-d", "sort-a", "sort-e", "sort-b"}},
      {gui::kBucketItems, false, {"sort-b", "sort-e", "sort-a", "sort-C", "sort-d"}},
      {gui::kBucketSize, true, {"sort-C", "sort-d", "sort-a", "sort-b", "sort-e"}},
      {gui::kBucketSize, false, {"sort-e", "sort-b", "sort-a", "sort-C", "sort-d"}},
      {gui::kBucketCreated, true, {"sort-C", "sort-a", "sort-e", "sort-b", "sort-d"}},
      {gui::kBucketCreated, false, {"sort-d", "sort-b", "sort-a", "sort-e", "sort-C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.column << (c.ascending ? " up" : " down"));
    // New rows for each case, because equal values keep their input order: sorting the last result
    // again would change what is expected of ties.
    std::vector<BucketRowPtr> rows = rows_fixture();
    gui::sort_bucket_rows(rows, c.column, c.ascending);
    EXPECT_EQ(names(rows), c.expected);
  }
}

TEST(BucketRowsTest, MissingValuesCompareFirst) {
  const gui::BucketSortValue none;
  const gui::BucketSortValue zero = std::int64_t{0};
  const gui::BucketSortValue five = std::int64_t{5};
  EXPECT_TRUE(gui::sort_value_less(none, zero));
  EXPECT_FALSE(gui::sort_value_less(zero, none));
  // Two missing values are equal, so neither comes first. A sort needs this from its comparison,
  // and it is what leaves unlisted rows in their order.
  EXPECT_FALSE(gui::sort_value_less(none, none));
  EXPECT_TRUE(gui::sort_value_less(zero, five));
  EXPECT_FALSE(gui::sort_value_less(five, five));
}

TEST(BucketRowsTest, HeaderClicksFlipOrKeepTheDirection) {
  // One order object goes through all the steps, so each expected direction depends on the clicks
  // before it.
  gui::BucketSortOrder order;
  EXPECT_EQ(order.column, gui::kBucketName);
  EXPECT_TRUE(order.ascending);
  struct Step {
    gui::BucketColumn clicked;
    gui::BucketColumn column;
    bool ascending;
  };
  const Step steps[] = {
      {gui::kBucketName, gui::kBucketName, false},   // same column: flips
      {gui::kBucketSize, gui::kBucketSize, false},   // another column: keeps the direction
      {gui::kBucketSize, gui::kBucketSize, true},    // flips back
      {gui::kBucketItems, gui::kBucketItems, true},  // keeps
      {gui::kBucketItems, gui::kBucketItems, false},
  };
  for (const Step& step : steps) {
    order.click(step.clicked);
    EXPECT_EQ(order.column, step.column);
    EXPECT_EQ(order.ascending, step.ascending);
  }
}

TEST(BucketRowsTest, NewBucketNamesAreLowerCasedOutsideTheDefaultRegion) {
  struct Case {
    const char* typed;
    const char* location;
    const char* expected;
  };
  // Only "us" keeps the typed case; "us_west" is lower-cased like the others. The last case shows
  // that a letter outside ASCII is left as it is, while digits, dots and hyphens are not touched
  // either.
  const Case cases[] = {
      {"Photos", "us", "Photos"},
      {"Photos", "eu", "photos"},
      {"My-Photos.2", "us_west", "my-photos.2"},
      {"PHOTOS", "singapore", "photos"},
      {"Photos", "japan", "photos"},
      {"fotos-Ä", "eu", "fotos-Ä"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gui::new_bucket_name(c.typed, c.location), c.expected)
        << c.typed << " " << c.location;
  }
}

TEST(BucketRowsTest, ProgressTexts) {
  // Commas go in groups of three from the right, so 999 has none and 1000 is the first number with
  // one.
  EXPECT_EQ(gui::group_digits(0), "0");
  EXPECT_EQ(gui::group_digits(999), "999");
  EXPECT_EQ(gui::group_digits(1000), "1,000");
  EXPECT_EQ(gui::group_digits(1234567), "1,234,567");
  // The noun follows the count: "object" for 1, "objects" for 2,000.
  EXPECT_EQ(gui::listing_progress_text(1), "listing... 1 object");
  EXPECT_EQ(gui::listing_progress_text(2000), "listing... 2,000 objects");
  EXPECT_EQ(gui::deleting_progress_text(1200, 3000), "deleting... 1,200 of 3,000");
}

}  // namespace
