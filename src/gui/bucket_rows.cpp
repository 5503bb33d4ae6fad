/*
 * Turns the state of a bucket row into cell texts and sortable values, and orders rows by those
 * values. Text and value are derived separately: sorting by Items uses the object count even while
 * the cell shows an operation's status. Nothing here touches a window or keeps state outside the
 * row or sort order it works on.
 */
#include "gui/bucket_rows.h"

#include <algorithm>

#include "vesk/humanize/humanize.h"

namespace gui {

namespace {

std::int64_t total_bytes(const std::vector<vesk::aws::s3::Object>& objects) {
  std::int64_t total = 0;
  // An object without a size counts as zero bytes.
  for (const vesk::aws::s3::Object& object : objects) total += object.size.value_or(0);
  return total;
}

}  // namespace

std::string BucketRow::cell(BucketColumn column) const {
  switch (column) {
    case kBucketName:
      return name();
    case kBucketItems:
      // The status hides the count but not the size: the Size cell reads objects alone, so it
      // keeps its total while a listed bucket is being deleted.
      if (status) return *status;
      return objects ? objects_text(*objects) : "?";
    case kBucketSize:
      return objects ? size_text(*objects) : "?";
    case kBucketCreated:
      return vesk::humanize::humanize_datetime(created);
    case kBucketColumnCount:
      break;
  }
  return {};
}

BucketSortValue BucketRow::sort_value(BucketColumn column) const {
  switch (column) {
    case kBucketName:
      return name();
    case kBucketItems:
      if (!objects) return std::nullopt;
      return static_cast<std::int64_t>(objects->size());
    case kBucketSize:
      if (!objects) return std::nullopt;
      return total_bytes(*objects);
    case kBucketCreated:
      // Times from the service and of new rows are UTC; a naive one is read as UTC too.
      return created.is_aware()
                 ? created.timestamp()
                 : std::chrono::duration<double>(created.wall().time_since_epoch()).count();
    case kBucketColumnCount:
      break;
  }
  return std::nullopt;
}

bool sort_value_less(const BucketSortValue& a, const BucketSortValue& b) {
  // True when a is missing and b present. Two missing values give false both ways round and so
  // count as equal, as the sort's strict ordering requires.
  if (!a || !b) return !a && b;
  // Values of one column are of one kind; UTF-8 byte order is code-point order.
  return *a < *b;
}

void sort_bucket_rows(std::vector<BucketRowPtr>& rows, BucketColumn column, bool ascending) {
  std::stable_sort(rows.begin(), rows.end(), [&](const BucketRowPtr& a, const BucketRowPtr& b) {
    BucketSortValue va = a->sort_value(column);
    BucketSortValue vb = b->sort_value(column);
    // Descending order swaps the arguments instead of negating the result: negated, two equal
    // values would each come before the other, which std::stable_sort does not allow.
    return ascending ? sort_value_less(va, vb) : sort_value_less(vb, va);
  });
}

void BucketSortOrder::click(BucketColumn clicked) {
  if (clicked == column) {
    ascending = !ascending;
  } else {
    column = clicked;
  }
}

std::string new_bucket_name(std::string_view name, std::string_view location) {
  std::string result(name);
  if (location == "us") return result;
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string objects_text(const std::vector<vesk::aws::s3::Object>& objects) {
  if (objects.empty()) return "none";
  return vesk::humanize::humanize_count(static_cast<std::int64_t>(objects.size()), "object");
}

std::string size_text(const std::vector<vesk::aws::s3::Object>& objects) {
  // Decided by the number of objects, not by bytes: a bucket holding only zero-byte objects goes
  // on to humanize_size.
  if (objects.empty()) return "empty";
  return vesk::humanize::humanize_size(total_bytes(objects));
}

std::string group_digits(std::int64_t count) {
  std::string digits = std::to_string(count < 0 ? -count : count);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come form whole groups of three. For 1234567 that
    // is before index 1 (6 left) and index 4 (3 left). The sign is added at the end, so it does
    // not shift the groups.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return count < 0 ? "-" + grouped : grouped;
}

std::string listing_progress_text(std::int64_t listed) {
  return "listing... " + group_digits(listed) + (listed == 1 ? " object" : " objects");
}

std::string deleting_progress_text(std::int64_t deleted, std::int64_t total) {
  return "deleting... " + group_digits(deleted) + " of " + group_digits(total);
}

}  // namespace gui
