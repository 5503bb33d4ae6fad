// Files of the view and their write streams.
#include "vesk/aws/s3/actions.h"
#include "vesk/aws/s3/errors.h"
#include "vesk/aws/s3fs/file_attributes.h"
#include "vesk/aws/s3fs/s3fs.h"
#include "vesk/aws/s3fs/s3fs_download.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/tz/zones.h"

namespace vesk::aws::s3fs {

// ---- S3File ----

std::shared_ptr<S3File> S3File::from_object(const std::shared_ptr<S3Filesystem>& fs,
                                            s3::Object object) {
  std::string path = fs->key_to_path(object.key());
  return std::make_shared<S3File>(fs, std::move(path), std::move(object));
}

S3File::S3File(const std::shared_ptr<S3Filesystem>& fs, std::string path, s3::Object object)
    : FileBase(fs, std::move(path)), object_(std::move(object)) {}

std::shared_ptr<S3Filesystem> S3File::view() const {
  return std::static_pointer_cast<S3Filesystem>(fs());
}

s3::Object S3File::object() const {
  std::lock_guard lock(mutex_);
  return object_;
}

void S3File::set_object(s3::Object object) {
  // The metadata of a download or HEAD served that request; nothing asks the record for it later,
  // and a restore of many files keeps every record until it ends.
  object.metadata.clear();
  std::lock_guard lock(mutex_);
  object_ = std::move(object);
}

namespace {

// StoredObjectError naming the object when its listing entry was faulty.
void check_listed_soundly(const s3::Object& record) {
  if (record.fault) throw StoredObjectError(*record.fault, record.key());
}

}  // namespace

std::int64_t S3File::size() {
  s3::Object record = object();
  check_listed_soundly(record);
  if (record.size) return *record.size;
  // Asked without a request of our own: a HEAD costs one round trip and answers the exact
  // stored size, where "unknown" would leave progress totals and comparisons guessing.
  try {
    s3::SpooledResponse answer = s3::DO_safe("HEAD", &record.bucket(), record.key());
    record.process_headers(answer.response->headers());
  } catch (const s3::S3HttpError& e) {
    if (e.status() != 404) throw;
    throw NotFoundError(format("Not stored (yet): %r", record.key()));
  }
  if (!record.size) throw IOError(format("The store told no size for %r", record.key()));
  set_object(record);
  return *record.size;
}

tz::DateTime S3File::modified() {
  return object().created;
}

fs::StreamPtr S3File::open_read(const fs::OpenOptions& options) {
  s3::Object record = object();
  check_listed_soundly(record);
  auto target = tempf::mem_file();
  download_object_progress(record, *target, options.progress);
  const Metadata metadata(record.metadata.begin(), record.metadata.end());
  target->set_file_attributes(attributes_from(metadata, record.key()));
  set_object(std::move(record));  // with the size and etag the download told
  target->seek(0);
  return target;
}

fs::StreamPtr S3File::open_write(const fs::OpenOptions&) {
  return std::make_unique<S3FileWriteStream>(std::static_pointer_cast<S3File>(shared_from_this()));
}

void S3File::remove() {
  s3::Object record = object();
  s3::DELETE(&record.bucket(), record.key());
}

void S3File::uploaded(std::optional<std::int64_t> stored_size) {
  std::lock_guard lock(mutex_);
  object_.size = stored_size;
  object_.fault.reset();  // whatever the listing said, the object is this upload now
  object_.etag.reset();
  object_.created = tz::utc().now();
}

// ---- S3FileWriteStream ----

S3FileWriteStream::S3FileWriteStream(std::shared_ptr<S3File> item)
    : item_(std::move(item)), tempf_(tempf::mem_file()) {
  if (!item_) throw ValueError("A write stream needs its file");
}

const caps::Capabilities& S3FileWriteStream::caps() const {
  static const caps::Capabilities kCaps({"write"});
  return kCaps;
}

void S3FileWriteStream::write(std::string_view data) {
  if (!tempf_) throw IOError("write to a closed stream");
  tempf_->write(data);
}

void S3FileWriteStream::close() {
  if (!tempf_) return;
  std::unique_ptr<tempf::MemFile> content = std::move(tempf_);
  content->seek(0);
  std::shared_ptr<S3Filesystem> view = std::static_pointer_cast<S3Filesystem>(item_->fs());
  item_->uploaded(view->upload(item_->object().key(), *content));
}

}  // namespace vesk::aws::s3fs
