/*
 * Checks stored files by downloading each one into a sink that only counts the decoded bytes, then
 * comparing that count with the size in the file database. verify_stored lists the objects at or
 * below a path, thins the list to a random sample and passes the rest one at a time to check,
 * whose result feeds the running totals and the callback. The listing and the downloads use the
 * filesystem beneath the hashing layer, while the records come from the hashing layer's own
 * database.
 */
#include "backup_logic/verify.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "planning/failure.h"
#include "platform/env.h"
#include "vesk/aws/s3fs/content_tag.h"
#include "vesk/aws/s3fs/s3fs.h"
#include "vesk/aws/s3fs/s3fs_download.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/humanize/humanize.h"

namespace backup_logic {

namespace {

using vesk::format;
namespace s3fs = vesk::aws::s3fs;

// Where decoded bytes go: counted and dropped. Seeks back are what a retried download does.
class CountingSink : public vesk::iterstreams::Stream {
 public:
  const vesk::caps::Capabilities& caps() const override {
    static const vesk::caps::Capabilities kCaps({"write", "seek"});
    return kCaps;
  }
  void write(std::string_view data) override { count_ += static_cast<std::int64_t>(data.size()); }
  // Going back lowers the count, so bytes sent again aren't counted twice: after 5000 bytes, a
  // seek to 0 and a full repeat of 8000 give 8000. A forward seek would count bytes that never
  // arrived.
  std::int64_t seek(std::int64_t offset, vesk::iterstreams::Whence whence) override {
    if (whence != vesk::iterstreams::Whence::kSet || offset > count_) {
      throw vesk::ValueError("A counting sink only goes back");
    }
    count_ = offset;
    return count_;
  }
  std::int64_t tell() override { return count_; }

 private:
  std::int64_t count_ = 0;
};

// The file database's record of the target file at `path`, or null.
filedb::DbFilePtr record_of(const filedb::TargetStack& target, const std::string& path) {
  std::vector<std::string> segments = target.fs->split_path(path);
  filedb::DbFolderPtr folder = target.hashing->filedb();
  // Walks all segments but the last, which is the file's name. A missing folder, or a file where a
  // folder is expected, makes the cast null and ends the loop.
  for (size_t i = 0; folder && i + 1 < segments.size(); ++i) {
    folder = std::dynamic_pointer_cast<filedb::DbFolder>(folder->find(segments[i]));
  }
  if (!folder || segments.empty()) return nullptr;
  return std::dynamic_pointer_cast<filedb::DbFile>(folder->find(segments.back()));
}

// The stored files at or below `path`, in key order; markers of folders left out.
std::vector<vesk::aws::s3::Object> stored_files(s3fs::S3Filesystem& view, const std::string& path) {
  std::vector<vesk::aws::s3::Object> files;
  // A file is listed like a folder of its own key, and only that exact key is taken.
  const std::string key = view.prefix() + path.substr(1);
  auto it = view.bucket().iter_objects(key);
  while (std::optional<vesk::aws::s3::Object> object = it.next()) {
    if (object->key().ends_with("/")) continue;
    // Listing the key "docs/a" can also bring "docs/a.txt", which is dropped here.
    if (!path.ends_with("/") && object->key() != key) continue;
    files.push_back(std::move(*object));
  }
  return files;
}

// `share` percent of the files, at least one, picked at random; their order kept.
void keep_sample(std::vector<vesk::aws::s3::Object>& files, double share) {
  if (share >= 100 || files.empty()) return;
  // Rounds up: 10 percent of 41 files is 4.1, so 5 are taken. With a share below 100 the result
  // can't exceed the number of files, so the resize below only shrinks.
  const auto wanted = std::max<size_t>(
      1, static_cast<size_t>(std::ceil(static_cast<double>(files.size()) * share / 100)));
  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::uint64_t seed = 0;
  platform::Env::get().random_bytes(&seed, sizeof seed);
  std::mt19937_64 random(seed);
  std::shuffle(order.begin(), order.end(), random);
  // The first entries of the shuffled indices are the sample; sorting them brings back key order.
  order.resize(wanted);
  std::sort(order.begin(), order.end());
  std::vector<vesk::aws::s3::Object> kept;
  kept.reserve(wanted);
  for (size_t i : order) kept.push_back(std::move(files[i]));
  files = std::move(kept);
}

VerifiedFile check(const filedb::TargetStack& target, s3fs::S3Filesystem& view,
                   vesk::aws::s3::Object object) {
  VerifiedFile file;
  file.path = "/";
  // A provisional path taken from the raw key, so that a key the next step refuses can still be
  // reported.
  file.path.append(object.key(), view.prefix().size());
  try {
    file.path = view.file_from_object(object)->path();
  } catch (const vesk::ValueError&) {
    file.ok = false;
    file.problem = "its key can't be a path on the disk, so a restore leaves it out";
    return file;
  }
  filedb::DbFilePtr record = record_of(target, file.path);
  file.recorded = record != nullptr;
  try {
    CountingSink sink;
    s3fs::download_object_progress(object, sink);
    // Set only once the download has returned, so a failed one leaves the size empty.
    file.size = sink.tell();
  } catch (...) {
    // Errors that end the whole run, such as a cancel, must not be booked as this file's failure.
    if (planning::ends_transfer(std::current_exception())) throw;
    file.ok = false;
    file.problem = vesk::describe_error(std::current_exception()).text;
  }
  file.tagged = object.metadata.contains(std::string(s3fs::kKeyedTagEntry)) ||
                object.metadata.contains(std::string(s3fs::kPlainTagEntry));
  // A record made from a listing alone knows no size yet (a negative one).
  if (file.ok && record && record->size() >= 0 && record->size() != *file.size) {
    // A record of 120 bytes against 100 decoded ends here. A file without a record is not a
    // failure.
    file.ok = false;
    file.problem = format("it holds %s, but the file database records %d",
                          vesk::humanize::humanize_count(*file.size, "byte"), record->size());
  }
  return file;
}

}  // namespace

VerifySummary verify_stored(const filedb::TargetStack& target, const VerifyOptions& options,
                            const VerifyCallback& on_file) {
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(options.sample_percent > 0 && options.sample_percent <= 100)) {
    throw vesk::ValueError(format("The sample must be more than 0 and at most 100 percent, not %g",
                                  options.sample_percent));
  }
  auto view = std::dynamic_pointer_cast<s3fs::S3Filesystem>(target.hashing->inner());
  if (!view) throw vesk::ValueError("Only a bucket can be verified");
  const std::string path = view->normpath(options.path);
  std::vector<vesk::aws::s3::Object> files = stored_files(*view, path);
  if (files.empty()) throw vesk::NotFoundError(format("Nothing is stored at %s", path));

  VerifySummary summary;
  // Taken before sampling: with 40 files and 10 percent, stored is 40 and checked ends at 4.
  summary.stored = static_cast<std::int64_t>(files.size());
  keep_sample(files, options.sample_percent);
  for (vesk::aws::s3::Object& object : files) {
    VerifiedFile file = check(target, *view, std::move(object));
    ++summary.checked;
    if (!file.ok) ++summary.failed;
    // A file that couldn't be decoded has no size and isn't counted as untagged.
    if (!file.tagged && file.size) ++summary.untagged;
    if (!file.recorded) ++summary.unrecorded;
    summary.bytes += file.size.value_or(0);
    // The totals already include this file. Answering false on the last file still marks the run
    // as cancelled.
    if (on_file && !on_file(file, summary)) {
      summary.cancelled = true;
      break;
    }
  }
  return summary;
}

// Untagged and unrecorded files are also among the OK or failed ones, so the figures overlap.
std::string describe(const VerifySummary& summary) {
  std::string text = format("Checked %d of %s (%s): %d OK, %d failed.", summary.checked,
                            vesk::humanize::humanize_count(summary.stored, "stored file"),
                            vesk::humanize::humanize_size(summary.bytes),
                            summary.checked - summary.failed, summary.failed);
  if (summary.untagged) text += format(" %d without an integrity tag.", summary.untagged);
  if (summary.unrecorded) text += format(" %d not in the file database.", summary.unrecorded);
  if (summary.cancelled) text += " Stopped early.";
  return text;
}

}  // namespace backup_logic
