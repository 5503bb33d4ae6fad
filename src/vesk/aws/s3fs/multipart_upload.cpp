#include "vesk/aws/s3fs/multipart_upload.h"

#include <algorithm>
#include <map>

#include "vesk/aws/s3/errors.h"
#include "vesk/aws/s3/multipart.h"
#include "vesk/aws/s3/service.h"
#include "vesk/aws/s3fs/file_attributes.h"
#include "vesk/aws/s3fs/s3fs.h"
#include "vesk/aws/s3fs/upload_state.h"
#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/report/report.h"

namespace vesk::aws::s3fs {

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::string_view kMetaPrefix = "x-amz-meta-";

using PartMap = std::map<int, s3::UploadedPart>;

// Forwards the progress of part requests to the transfer's channels, counting on from the
// bytes done before the part. The initiation and completion requests are not forwarded: their
// bodies are no part of the file.
class PartProgress {
 public:
  explicit PartProgress(std::int64_t expected_total)
      : init_(report::Report::channel("file_copy.init")),
        blocks_(report::Report::channel("file_copy")),
        total_(expected_total),
        on_init_("s3.upload.init",
                 [this](const report::ReportArgs& args) {
                   if (!in_part_) return;
                   const std::int64_t at = done_ + report::arg_int(args, 0);
                   init_({at, std::max(total_, done_ + report::arg_int(args, 1))});
                 }),
        on_blocks_("s3.upload", [this](const report::ReportArgs& args) {
          if (in_part_) blocks_(args);
        }) {}

  // Sends one part: its request's progress counts from the bytes done so far.
  template <typename Send>
  auto part(std::int64_t size, Send&& send) {
    in_part_ = true;
    struct Off {
      bool& flag;
      ~Off() { flag = false; }
    } off{in_part_};
    auto result = send();
    add(size);
    return result;
  }
  // A part the service holds already.
  void add(std::int64_t size) {
    done_ += size;
    total_ = std::max(total_, done_);
    init_({done_, total_});
  }
  // The body has ended: what was done is the whole.
  void finish() {
    total_ = done_;
    init_({done_, total_});
  }

 private:
  report::ReportCallback init_;
  report::ReportCallback blocks_;
  std::int64_t total_;
  std::int64_t done_ = 0;
  bool in_part_ = false;
  report::Report::Registration on_init_;
  report::Report::Registration on_blocks_;
};

http::Headers metadata_headers(const Metadata& metadata) {
  http::Headers headers;
  for (const auto& [name, value] : metadata) headers[std::string(kMetaPrefix) + name] = value;
  return headers;
}

PartMap by_number(const std::vector<s3::UploadedPart>& parts) {
  PartMap out;
  for (const s3::UploadedPart& part : parts) out[part.number] = part;
  return out;
}

// Drops an upload that will not be completed. Best effort: a failure leaves parts at the
// service (its lifecycle rules may still clear them) and never fails the upload being made.
void abort_quietly(s3::Bucket& bucket, const std::string& key, const std::string& upload_id) {
  try {
    s3::abort_multipart(bucket, key, upload_id);
    s3fs_log().info("Dropped the unfinished upload of %r", key);
  } catch (const Error& e) {
    if (dynamic_cast<const ProcessCancelled*>(&e)) throw;
    s3fs_log().warning("Could not drop the unfinished upload %s of %r: %s", upload_id, key,
                       describe_error(std::current_exception()).text);
  }
}

// What an upload goes on with.
struct Resume {
  std::string upload_id;
  // The metadata to encode like; none for a deterministic encoding.
  std::optional<Metadata> metadata;
  std::int64_t part_size = 0;
  PartMap parts;  // held by the service, or believed to be
  // Found in the service's listing alone: used only once part 1 proves it (see the header).
  bool tentative = false;
};

// The parts the service lists for the upload; none when it does not list them. NotFoundError
// when the service says the upload is gone.
std::optional<std::vector<s3::UploadedPart>> listed_parts(s3::Bucket& bucket,
                                                          const std::string& key,
                                                          const std::string& upload_id) {
  try {
    return s3::list_parts(bucket, key, upload_id);
  } catch (const S3Error& e) {
    if (s3::upload_is_gone(e)) throw NotFoundError(upload_id);
    s3fs_log().debug("No part listing for %r: %s", key, e.message());
    return std::nullopt;
  }
}

// The entries of `metadata` that the codecs write, and the others.
Metadata codec_entries(const Metadata& metadata) {
  Metadata entries;
  for (const auto& entry : metadata) {
    if (!is_attribute_entry(entry.first)) entries.insert(entry);
  }
  return entries;
}

Metadata extra_entries(const Metadata& metadata) {
  Metadata entries;
  for (const auto& entry : metadata) {
    if (is_attribute_entry(entry.first)) entries.insert(entry);
  }
  return entries;
}

class Uploader {
 public:
  Uploader(s3::Bucket& bucket, std::string key, const CodecOptions& options,
           std::optional<iterstreams::FileIdentity> file, std::int64_t local_size,
           const Metadata& extra)
      : bucket_(bucket),
        options_(options),
        extra_(extra),
        file_(std::move(file)),
        local_size_(local_size),
        states_(UploadStates::get()),
        target_{s3::S3::get()->service_host(), bucket.name(), std::move(key)} {}

  std::int64_t run(std::shared_ptr<iterstreams::Stream> stream) {
    const std::int64_t part_size =
        part_size_for(local_size_, MultipartSettings::get()->min_part_size());
    std::optional<Resume> resume = from_record(part_size);
    if (!resume) resume = from_listing(part_size);

    EncodedChunks encoded = encode(stream, resume);
    record_.target = target_;
    record_.metadata = encoded.metadata;
    record_.metadata.insert(extra_.begin(), extra_.end());
    record_.part_size = resume ? resume->part_size : part_size;
    if (file_) record_.file = *file_;
    PartMap known;
    if (resume && !resume->tentative) {
      start(resume->upload_id, resume->parts);
      known = resume->parts;
    } else if (resume) {
      known = resume->parts;
    } else {
      start_anew();
    }

    PartProgress progress(local_size_);
    PartCutter cutter(std::move(encoded.chunks), record_.part_size);
    std::vector<s3::UploadedPart> sent;
    while (std::optional<PartCutter::Part> part = cutter.next()) {
      if (part->number > s3::kMaxParts) {
        throw ValueError(format("%r needs more than %d parts", target_.key, s3::kMaxParts));
      }
      const s3::UploadedPart* held = nullptr;
      if (auto it = known.find(part->number); it != known.end()) held = &it->second;
      const bool matches =
          held && held->etag == part->md5 && (held->size < 0 || held->size == part->size);
      if (part->number == 1 && resume && resume->tentative) {
        if (matches) {
          s3fs_log().info("Going on with the upload of %r that the service lists", target_.key);
          start(resume->upload_id, known);
        } else {
          known.clear();
          start_anew();
        }
      }
      if (matches && !known.empty()) {
        progress.add(part->size);
        sent.push_back({part->number, part->md5, part->size});
        continue;
      }
      s3::UploadedPart done = progress.part(part->size, [&] {
        return s3::upload_part(bucket_, target_.key, record_.upload_id, part->number, *part->body);
      });
      // The MD5 is what a later run compares: the entity tag is only known to be one for parts
      // that are not encrypted by the service.
      done.etag = part->md5;
      sent.push_back(done);
      record_part(done);
    }
    progress.finish();
    complete(sent);
    std::int64_t stored = 0;
    for (const s3::UploadedPart& part : sent) stored += part.size;
    return stored;
  }

 private:
  // The encoding, like the upload being gone on with where there is one. A file whose content is
  // no longer the one recorded (its tag differs, though its identity is the same) starts anew.
  EncodedChunks encode(const std::shared_ptr<iterstreams::Stream>& stream,
                       std::optional<Resume>& resume) {
    if (!resume || !resume->metadata) return encode_chunks(stream, options_);
    const Metadata recorded = codec_entries(*resume->metadata);
    try {
      return encode_chunks(stream, options_, &recorded);
    } catch (const ValueError& e) {
      s3fs_log().info("The unfinished upload of %r can't be gone on with (%s); starting anew",
                      target_.key, e.message());
      abort_quietly(bucket_, target_.key, resume->upload_id);
      states_->forget(target_);
      dropped_ = resume->upload_id;
      resume.reset();
      return encode_chunks(stream, options_);
    }
  }

  // A usable record, with the parts the service lists added; an unusable one is dropped with
  // its upload.
  std::optional<Resume> from_record(std::int64_t part_size) {
    std::optional<PendingUpload> recorded = states_->load(target_);
    if (!recorded) return std::nullopt;
    const bool same_file = file_ && recorded->file == *file_;
    if (!same_file || recorded->part_size <= 0 || recorded->upload_id.empty() ||
        !can_reproduce(codec_entries(recorded->metadata), options_) ||
        extra_entries(recorded->metadata) != extra_) {
      s3fs_log().info("The unfinished upload of %r was of %s; starting anew", target_.key,
                      same_file ? "other settings" : "another version of the file");
      abort_quietly(bucket_, target_.key, recorded->upload_id);
      states_->forget(target_);
      dropped_ = recorded->upload_id;
      return std::nullopt;
    }
    Resume resume{recorded->upload_id, recorded->metadata, recorded->part_size,
                  by_number(recorded->parts), false};
    try {
      // What the service holds is what counts: parts sent after the record was last written
      // are there, and a part recorded as sent but not there is sent again.
      if (auto listed = listed_parts(bucket_, target_.key, recorded->upload_id)) {
        resume.parts = by_number(*listed);
      }
    } catch (const NotFoundError&) {
      s3fs_log().info("The unfinished upload of %r is gone from the service; starting anew",
                      target_.key);
      states_->forget(target_);
      dropped_ = recorded->upload_id;
      return std::nullopt;
    }
    (void)part_size;
    return resume;
  }

  // The newest upload the service lists for the key, on trial; none where the encoding is not
  // deterministic (its salt and IV are unknown) or the service lists none.
  std::optional<Resume> from_listing(std::int64_t part_size) {
    if (!deterministic(options_)) return std::nullopt;
    std::vector<s3::PendingMultipart> uploads;
    try {
      uploads = s3::list_multipart_uploads(bucket_, target_.key);
    } catch (const S3Error& e) {
      s3fs_log().debug("No upload listing for %r: %s", target_.key, e.message());
      return std::nullopt;
    }
    for (auto it = uploads.rbegin(); it != uploads.rend(); ++it) {
      if (it->key != target_.key || it->upload_id == dropped_) continue;
      std::optional<std::vector<s3::UploadedPart>> parts;
      try {
        parts = listed_parts(bucket_, target_.key, it->upload_id);
      } catch (const NotFoundError&) {
        continue;
      }
      if (!parts || parts->empty()) continue;
      return Resume{it->upload_id, std::nullopt, part_size, by_number(*parts), true};
    }
    return std::nullopt;
  }

  void start(const std::string& upload_id, const PartMap& parts) {
    record_.upload_id = upload_id;
    record_.parts.clear();
    for (const auto& [number, part] : parts) record_.parts.push_back(part);
    save();
  }

  void start_anew() {
    start(s3::initiate_multipart(bucket_, target_.key, metadata_headers(record_.metadata)), {});
  }

  void record_part(const s3::UploadedPart& part) {
    auto at = std::find_if(record_.parts.begin(), record_.parts.end(),
                           [&](const s3::UploadedPart& p) { return p.number >= part.number; });
    if (at != record_.parts.end() && at->number == part.number) {
      *at = part;
    } else {
      record_.parts.insert(at, part);
    }
    save();
  }

  void save() {
    if (file_) states_->save(record_);
  }

  void complete(const std::vector<s3::UploadedPart>& parts) {
    try {
      s3::complete_multipart(bucket_, target_.key, record_.upload_id, parts);
    } catch (const S3Error& e) {
      // The upload can't be completed from what it holds: going on with it would fail the same
      // way every time.
      const bool gone = s3::upload_is_gone(e);
      if (gone || e.title() == "InvalidPart" || e.title() == "InvalidPartOrder") {
        if (!gone) abort_quietly(bucket_, target_.key, record_.upload_id);
        states_->forget(target_);
      }
      throw;
    }
    states_->forget(target_);
  }

  s3::Bucket& bucket_;
  const CodecOptions& options_;
  const Metadata& extra_;
  const std::optional<iterstreams::FileIdentity> file_;
  const std::int64_t local_size_;
  const std::shared_ptr<UploadStates> states_;
  const UploadTarget target_;
  PendingUpload record_;
  std::string dropped_;  // an upload id given up here, not to be taken from the listing
};

}  // namespace

MultipartSettings::MultipartSettings(std::int64_t threshold, std::int64_t min_part_size)
    : threshold_(threshold), min_part_size_(min_part_size) {
  if (threshold < 1) throw ValueError(format("Invalid multipart threshold: %d", threshold));
  if (min_part_size < 1) throw ValueError(format("Invalid part size: %d", min_part_size));
}

std::int64_t part_size_for(std::int64_t local_size, std::int64_t min_part_size) {
  constexpr std::int64_t kPlannedParts = 9000;
  const std::int64_t needed =
      (std::max<std::int64_t>(local_size, 0) + kPlannedParts - 1) / kPlannedParts;
  if (needed <= min_part_size) return min_part_size;
  return (needed + kMiB - 1) / kMiB * kMiB;
}

PartCutter::PartCutter(iterstreams::Chunks chunks, std::int64_t part_size)
    : chunks_(std::move(chunks)), part_size_(part_size) {
  if (part_size < 1) throw ValueError(format("Invalid part size: %d", part_size));
}

std::optional<PartCutter::Part> PartCutter::next() {
  if (done_) return std::nullopt;
  Part part;
  part.body = tempf::mem_file();
  crypto::Hasher md5(crypto::HashAlgorithm::kMd5);
  while (part.size < part_size_) {
    if (pending_.empty()) {
      std::optional<iterstreams::Bytes> chunk = chunks_->next();
      if (!chunk) {
        done_ = true;
        break;
      }
      pending_ = std::move(*chunk);
      continue;
    }
    const size_t take = static_cast<size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(pending_.size()), part_size_ - part.size));
    const std::string_view bytes(pending_.data(), take);
    part.body->write(bytes);
    md5.update(bytes);
    part.size += static_cast<std::int64_t>(take);
    pending_.erase(0, take);
  }
  // A body that ends exactly at a part's end has no further part, except the one empty part of
  // an empty body.
  if (part.size == 0 && count_ > 0) return std::nullopt;
  part.number = ++count_;
  part.body->seek(0);
  part.md5 = md5.hexdigest();
  return part;
}

void drop_stale_uploads(s3::Bucket& bucket) {
  const std::shared_ptr<UploadStates> states = UploadStates::get();
  const std::string service = s3::S3::get()->service_host();
  std::vector<PendingUpload> records;
  try {
    records = states->all();
  } catch (const Error& e) {
    s3fs_log().warning("Could not read the records of unfinished uploads: %s", e.message());
    return;
  }
  for (const PendingUpload& record : records) {
    if (record.target.service != service || record.target.bucket != bucket.name()) continue;
    try {
      // A file that can't be looked at now (a folder without access) raises: its upload stays.
      std::optional<platform::FileInfo> info = platform::Env::get().stat(record.file.path);
      if (info && info->is_file &&
          iterstreams::FileIdentity{record.file.path, info->size, info->mtime_ns} == record.file) {
        continue;
      }
      s3fs_log().info("The file of the unfinished upload of %r is gone or changed",
                      record.target.key);
      abort_quietly(bucket, record.target.key, record.upload_id);
      states->forget(record.target);
    } catch (const ProcessCancelled&) {
      throw;
    } catch (const Error& e) {
      s3fs_log().warning("Keeping the unfinished upload of %r: %s", record.target.key,
                         e.message());
    }
  }
}

std::int64_t upload_multipart(s3::Bucket& bucket, const std::string& key,
                              std::shared_ptr<iterstreams::Stream> stream,
                              const CodecOptions& options,
                              const std::optional<iterstreams::FileIdentity>& file,
                              std::int64_t local_size, const Metadata& extra) {
  return Uploader(bucket, key, options, file, local_size, extra).run(std::move(stream));
}

}  // namespace vesk::aws::s3fs
