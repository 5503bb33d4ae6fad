// The rows of the bucket manager's table, without the toolkit: what each column shows and sorts
// by, the header-click sort order, the name a new bucket gets, and the progress texts of a row.
//
// Columns and their cells:
//   Name     the bucket's name                   sorts by the name (code-point order)
//   Items    "?" until listed, then "3 objects"  sorts by the object count; none until listed
//            or "none"; an operation's text
//            ("listing...") while one runs
//   Size     "?" until listed, then "1 KB" or    sorts by the total bytes; none until listed
//            "empty"
//   Created  humanize_datetime of the creation   sorts by the creation time
// A missing sort value sorts before every present one in ascending order (after them in
// descending order); rows with equal values keep their order.
//
// Rows are made, read and changed on the GUI thread only; workers get copies of what they need.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk/aws/s3/objects.h"
#include "vesk/tz/datetime.h"

namespace gui {

enum BucketColumn {
  kBucketName = 0,
  kBucketItems = 1,
  kBucketSize = 2,
  kBucketCreated = 3,
  kBucketColumnCount = 4
};

// A cell's sort value: text, a count of objects or bytes, or a time (seconds since the epoch).
// Empty while the value is unknown.
using BucketSortValue = std::optional<std::variant<std::string, std::int64_t, double>>;

struct BucketRow {
  BucketRow(vesk::aws::s3::Bucket& bucket, vesk::tz::DateTime created)
      : bucket(&bucket), created(created) {}

  vesk::aws::s3::Bucket* bucket;
  vesk::tz::DateTime created;
  // The bucket's objects once listed (a snapshot of that moment); none until then.
  std::optional<std::vector<vesk::aws::s3::Object>> objects;
  // The operations running on the row; a busy row ignores "Calculate size" and "Delete".
  int busy = 0;
  // Shown in the Items cell instead of the count while an operation says what it does.
  std::optional<std::string> status;

  const std::string& name() const { return bucket->name(); }
  // Listed, and holds no object.
  bool known_empty() const { return objects && objects->empty(); }

  std::string cell(BucketColumn column) const;
  BucketSortValue sort_value(BucketColumn column) const;
};

using BucketRowPtr = std::shared_ptr<BucketRow>;

// Whether `a` sorts before `b` in ascending order (see above).
bool sort_value_less(const BucketSortValue& a, const BucketSortValue& b);

// Sorts `rows` by `column`; stable, so equal rows keep their order in either direction.
void sort_bucket_rows(std::vector<BucketRowPtr>& rows, BucketColumn column, bool ascending);

// The table's sort order: the column remembered (first the Name column) and the direction (first
// ascending). A click on the remembered column flips the direction; a click on another column
// makes it the sort column and keeps the direction.
struct BucketSortOrder {
  BucketColumn column = kBucketName;
  bool ascending = true;
  void click(BucketColumn clicked);
};

// The name a bucket is created under: lower-cased unless the location is "us" (the default
// region takes upper-case names; the others do not). Only ASCII letters change: the names the
// service accepts are ASCII, and anything else is left for it to refuse.
std::string new_bucket_name(std::string_view name, std::string_view location);

// The Items and Size cells of a listed bucket: "3 objects" / "1 KB", or "none" / "empty".
std::string objects_text(const std::vector<vesk::aws::s3::Object>& objects);
std::string size_text(const std::vector<vesk::aws::s3::Object>& objects);

// Progress in the Items cell: "listing... 2,000 objects" and "deleting... 1,200 of 3,000".
std::string listing_progress_text(std::int64_t listed);
std::string deleting_progress_text(std::int64_t deleted, std::int64_t total);

// A count with "," between groups of three digits: 1234567 reads "1,234,567".
std::string group_digits(std::int64_t count);

}  // namespace gui
