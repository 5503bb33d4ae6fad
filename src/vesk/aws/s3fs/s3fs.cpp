// The view itself (paths, keys, uploads) and its folders.
#include "vesk/aws/s3fs/s3fs.h"

#include <set>

#include "vesk/aws/s3/actions.h"
#include "vesk/aws/s3fs/file_attributes.h"
#include "vesk/aws/s3fs/multipart_upload.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/immortal.h"
#include "vesk/report/report.h"

namespace vesk::aws::s3fs {

namespace {

struct S3fsLog {
  log::Logger log{"vesk.aws.s3fs"};
};

// The buckets in which writing a missing folder marker was refused at least once.
struct RefusedMarkers {
  std::mutex mutex;
  std::set<const s3::Bucket*> buckets;

  // True for the first refusal in `bucket`.
  bool first_in(const s3::Bucket& bucket) {
    std::lock_guard lock(mutex);
    return buckets.insert(&bucket).second;
  }
};

constexpr std::string_view kMetaPrefix = "x-amz-meta-";

// Whether `relative` ("a/b" for a file, "a/b/" for a folder) is made of usable segments.
bool usable_relative_path(std::string_view relative, bool folder) {
  if (folder) {
    if (relative.empty()) return true;  // the root
    if (relative.back() != '/') return false;
    relative.remove_suffix(1);
  }
  for (;;) {
    const size_t slash = relative.find('/');
    if (!usable_name(relative.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    relative.remove_prefix(slash + 1);
  }
}

// The bytes from the stream's position to its end, for a stream that can seek; it is left where
// it was.
std::optional<std::int64_t> remaining_size(iterstreams::Stream& stream) {
  if (!stream.caps().has("seek")) return std::nullopt;
  const std::int64_t at = stream.tell();
  const std::int64_t end = stream.seek(0, iterstreams::Whence::kEnd);
  stream.seek(at);
  return end - at;
}

const std::string& checked_folder_path(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.back() != '/') {
    throw ValueError(format("Not a folder path: %r", path));
  }
  return path;
}

// What keeps `name` from being one path segment, as a clause after "whose name"; none when it
// can be one.
std::optional<std::string_view> name_problem(std::string_view name) {
  if (name.empty()) return "has an empty part";
  if (name == "." || name == "..") return "is '.' or '..'";
  if (name.find('/') != std::string_view::npos) return "holds a '/'";
  if (name.find('\0') != std::string_view::npos) return "holds a NUL byte";
  return std::nullopt;
}

}  // namespace

const log::Logger& s3fs_log() {
  return immortal<S3fsLog>().log;
}

bool usable_name(std::string_view name) {
  return !name_problem(name);
}

// ---- S3Filesystem ----

std::shared_ptr<S3Filesystem> S3Filesystem::create(s3::Bucket& bucket, CodecOptions codec_options,
                                                   std::string prefix) {
  return std::make_shared<S3Filesystem>(bucket, std::move(codec_options), std::move(prefix));
}

S3Filesystem::S3Filesystem(s3::Bucket& bucket, CodecOptions codec_options, std::string prefix)
    : bucket_(bucket), codec_options_(std::move(codec_options)), prefix_(std::move(prefix)) {
  if (!prefix_.empty() && prefix_.back() != '/') {
    throw ValueError(format("A key prefix must end with '/': %r", prefix_));
  }
}

fs::ItemPtr S3Filesystem::root() {
  return std::make_shared<S3Folder>(std::static_pointer_cast<S3Filesystem>(shared_from_this()),
                                    "/");
}

std::string S3Filesystem::normpath(const std::string& path) const {
  if (path.empty() || path[0] != '/' ||
      !usable_relative_path(std::string_view(path).substr(1), path.back() == '/')) {
    throw ValueError(format("Invalid path: %r", path));
  }
  return path;
}

std::string S3Filesystem::key_to_path(const std::string& key) const {
  std::string path = "/";
  path += std::string_view(key).substr(std::min(prefix_.size(), key.size()));
  return path;
}

std::string S3Filesystem::path_to_key(const std::string& path) const {
  return prefix_ + path.substr(1);
}

std::optional<std::string> S3Filesystem::relative_path(const std::string& key, bool folder) const {
  if (!key.starts_with(prefix_)) return std::nullopt;
  std::string relative = key.substr(prefix_.size());
  if (!usable_relative_path(relative, folder) || (!folder && relative.empty())) return std::nullopt;
  return relative;
}

std::shared_ptr<S3File> S3Filesystem::file_from_object(s3::Object object) {
  if (!relative_path(object.key(), false)) {
    throw ValueError(format("Unusable key for a path: %r", object.key()));
  }
  return S3File::from_object(std::static_pointer_cast<S3Filesystem>(shared_from_this()),
                             std::move(object));
}

std::shared_ptr<S3Folder> S3Filesystem::folder_from_prefix(const std::string& prefix) {
  std::optional<std::string> relative = relative_path(prefix, true);
  if (!relative) throw ValueError(format("Unusable key for a path: %r", prefix));
  return std::make_shared<S3Folder>(std::static_pointer_cast<S3Filesystem>(shared_from_this()),
                                    "/" + *relative);
}

void S3Filesystem::write_from_stream(const std::string& path, iterstreams::Stream& stream) {
  const std::string norm = normpath(path);
  if (norm.back() == '/') {
    throw ValueError(format("Can't open folder for writing as a file: %r", path));
  }
  upload(path_to_key(norm), stream);
}

std::optional<std::int64_t> S3Filesystem::upload(const std::string& key,
                                                 iterstreams::Stream& stream,
                                                 std::optional<iterstreams::FileIdentity> file) {
  // Uploads of files that changed or went away since an earlier run left them: given up once per
  // view, so a backup run clears what earlier runs could not finish.
  std::call_once(stale_uploads_dropped_, [this] { drop_stale_uploads(bucket_); });
  // Borrowed: the caller owns the stream and keeps it for the call.
  std::shared_ptr<iterstreams::Stream> borrowed(std::shared_ptr<void>(), &stream);
  if (!file) file = stream.file_identity();
  // The service limits the encoded size, but that is known only once the whole body has been
  // encoded, too late to choose how to send it; the local size decides instead. Encoding shrinks
  // what compresses and grows the rest by a fraction of a percent at most, so a threshold far
  // below the single-request limit keeps every single request within it.
  const std::optional<std::int64_t> local_size = file ? file->size : remaining_size(stream);
  Metadata attributes;
  if (std::optional<iterstreams::FileAttributes> known = stream.file_attributes()) {
    attributes = attribute_entries(*known);
  }
  if (local_size && *local_size >= MultipartSettings::get()->threshold()) {
    return upload_multipart(bucket_, key, std::move(borrowed), codec_options_, file, *local_size,
                            attributes);
  }
  EncodedStream encoded = encode_stream(std::move(borrowed), codec_options_);
  encoded.metadata.insert(attributes.begin(), attributes.end());
  http::Headers headers;
  for (const auto& [name, value] : encoded.metadata)
    headers[std::string(kMetaPrefix) + name] = value;
  {
    report::Report::Alias init("s3.upload.init", "file_copy.init");
    report::Report::Alias blocks("s3.upload", "file_copy");
    s3::DO_safe("PUT", &bucket_, key, encoded.stream.get(), headers);
  }
  // The body is spooled (or the caller's seekable stream); its end is the stored size.
  if (!encoded.stream->caps().has("seek")) return std::nullopt;
  return encoded.stream->seek(0, iterstreams::Whence::kEnd);
}

const caps::Capabilities& S3Filesystem::caps() const {
  static const caps::Capabilities kCaps({"write-from-stream"});
  return kCaps;
}

std::string S3Filesystem::repr() const {
  return format("<S3Filesystem(%r, %r)>", bucket_.name(), prefix_);
}

// ---- S3Folder ----

S3Folder::S3Folder(const std::shared_ptr<S3Filesystem>& fs, const std::string& path,
                   std::optional<s3::Object> marker)
    : FolderBase(fs, checked_folder_path(path)),
      prefix_(fs->prefix() + path.substr(1)),
      object_(std::move(marker)) {}

std::shared_ptr<S3Filesystem> S3Folder::view() const {
  return std::static_pointer_cast<S3Filesystem>(fs());
}

std::optional<s3::Object> S3Folder::object() const {
  std::lock_guard lock(mutex_);
  return object_;
}

void S3Folder::set_object(s3::Object object) {
  std::lock_guard lock(mutex_);
  object_ = std::move(object);
}

std::optional<std::string_view> S3Folder::why_left_out(std::string_view key, bool folder) const {
  if (!key.starts_with(prefix_)) return "lies outside the folder";
  key.remove_prefix(prefix_.size());
  if (folder) {
    if (key.empty() || key.back() != '/') return "does not end with '/'";
    key.remove_suffix(1);
  }
  // A line feed is a usable byte of a local name, but it forges lines of anything that lists
  // names one per line.
  if (key.find('\n') != std::string_view::npos) return "holds a line feed";
  return name_problem(key);
}

void S3Folder::leave_out(const std::string& key, std::string_view why) const {
  s3fs_log().warning("Left out of the listing of %s: %r, whose name %s", path(), key, why);
}

std::vector<fs::ItemPtr> S3Folder::items() {
  report::Report::emit("status", format("Listing folder: %s", path()));
  std::shared_ptr<S3Filesystem> owner = view();
  s3::ObjectListing listing = owner->bucket().list_objects(prefix_, "/");
  std::vector<fs::ItemPtr> out;
  for (const std::string& prefix : listing.prefixes) {
    if (std::optional<std::string_view> why = why_left_out(prefix, true)) {
      leave_out(prefix, *why);
    } else {
      out.push_back(owner->folder_from_prefix(prefix));
    }
  }
  bool marker_seen = false;
  for (s3::Object& object : listing.objects) {
    const std::string& key = object.key();
    if (key == prefix_) {
      marker_seen = true;
      set_object(std::move(object));
    } else if (std::optional<std::string_view> why = why_left_out(key, false)) {
      leave_out(key, *why);
    } else {
      out.push_back(owner->file_from_object(std::move(object)));
    }
  }
  if (!marker_seen && !is_root()) fix_marker();
  return out;
}

void S3Folder::fix_marker() {
  s3fs_log().info("No S3 directory object -- fixing (%s)", path());
  s3::Bucket& bucket = view()->bucket();
  try {
    s3::PUT(&bucket, prefix_);
  } catch (const S3Error&) {
    marker_refused(bucket);
    return;
  } catch (const IOError&) {
    marker_refused(bucket);
    return;
  } catch (const HttpError&) {
    marker_refused(bucket);
    return;
  }
  set_object(s3::Object(bucket, prefix_));
}

void S3Folder::marker_refused(const s3::Bucket& bucket) const {
  const std::string reason = describe_error(std::current_exception()).text;
  if (immortal<RefusedMarkers>().first_in(bucket)) {
    s3fs_log().warning(
        "Could not write the missing folder marker %r in bucket %r (%s); reading goes on without "
        "it. Further refusals in this bucket are logged at debug level only",
        prefix_, bucket.name(), reason);
  } else {
    s3fs_log().debug("Could not write the missing folder marker %r in bucket %r (%s)", prefix_,
                     bucket.name(), reason);
  }
}

fs::ItemPtr S3Folder::child(const std::string& name) {
  std::vector<fs::ItemPtr> listing = items();
  for (const fs::ItemPtr& item : listing) {
    if (item->basename() == name) return item;
  }
  throw NotFoundError(name);
}

fs::StreamPtr S3Folder::open_create(const std::string& name, const fs::OpenOptions& options) {
  if (!usable_name(name)) throw ValueError(format("Invalid file name: %r", name));
  std::shared_ptr<S3Filesystem> owner = view();
  return S3File::from_object(owner, s3::Object(owner->bucket(), prefix_ + name))
      ->open_write(options);
}

fs::ItemPtr S3Folder::create_folder(const std::string& name) {
  if (!usable_name(name)) throw ValueError(format("Invalid file name: %r", name));
  report::Report::emit("status", format("Creating folder: %s", path() + name));
  std::shared_ptr<S3Filesystem> owner = view();
  const std::string marker = prefix_ + name + "/";
  s3::PUT(&owner->bucket(), marker);
  return std::make_shared<S3Folder>(owner, path() + name + "/",
                                    s3::Object(owner->bucket(), marker));
}

void S3Folder::delete_empty() {
  if (is_root()) return;
  s3::DELETE(&view()->bucket(), prefix_);
  std::lock_guard lock(mutex_);
  object_.reset();
}

}  // namespace vesk::aws::s3fs
