// Shared by the multipart upload tests: content that neither compresses nor repeats, records
// kept in memory, a cancel in the middle of a part, and the codec settings to try.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vesk/aws/s3fs/codecs.h"
#include "vesk/aws/s3fs/upload_state.h"
#include "vesk/errors.h"
#include "vesk/report/report.h"

namespace vesk::aws::s3fs::testing {

// Bytes that neither compress nor repeat.
inline std::string noise(size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Records in memory, as the application's folder keeps them; remembers every upload id saved.
class MemoryStates : public UploadStates {
 public:
  std::optional<PendingUpload> load(const UploadTarget& target) override {
    std::lock_guard lock(mutex_);
    for (const PendingUpload& record : records_) {
      if (record.target == target) return record;
    }
    return std::nullopt;
  }
  void save(const PendingUpload& record) override {
    std::lock_guard lock(mutex_);
    std::erase_if(records_, [&](const PendingUpload& r) { return r.target == record.target; });
    records_.push_back(record);
    ids_.push_back(record.upload_id);
  }
  void forget(const UploadTarget& target) override {
    std::lock_guard lock(mutex_);
    std::erase_if(records_, [&](const PendingUpload& r) { return r.target == target; });
  }
  std::vector<PendingUpload> all() override {
    std::lock_guard lock(mutex_);
    return records_;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return records_.size();
  }
  std::vector<std::string> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::vector<PendingUpload> records_;
  std::vector<std::string> ids_;
};

// Counts the bytes of parts sent (on the transfer's channel) and, with `after` set, cancels the
// upload in the middle of the part that goes beyond it.
class PartTraffic {
 public:
  explicit PartTraffic(std::int64_t after = -1)
      : blocks_("file_copy", [this, after](const report::ReportArgs& args) {
          sent_ += report::arg_int(args, 0);
          if (after >= 0 && sent_ > after) throw ProcessCancelled("cancelled by the test");
        }) {}
  std::int64_t sent() const { return sent_; }

 private:
  std::int64_t sent_ = 0;
  report::Report::Registration blocks_;
};

struct Codec {
  const char* name;
  CodecOptions options;
};

inline const Codec kCodecs[] = {
    {"plain", {}},
    {"compressed", {true, false, std::nullopt}},
    {"encrypted", {false, true, std::string("multipart secret")}},
    {"compressed+encrypted", {true, true, std::string("multipart secret")}},
};

}  // namespace vesk::aws::s3fs::testing
