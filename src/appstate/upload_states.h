// The records of unfinished multipart uploads (vesk/aws/s3fs/upload_state.h), kept as small
// files in the folder "uploads" of the settings folder: one per object, named by the SHA-256 of
// its service host, bucket and key, owner-only (0600; the folder 0700), replaced whole on every
// change (files.h), removed when the upload ends.
//
//   {"service": "s3.amazonaws.com", "bucket": "photos", "key": "pc1/big.iso",
//    "upload_id": "...", "file": {"path": "/home/u/big.iso", "size": 123, "mtime_ns": 456},
//    "metadata": {"stream-format": "bnvk-v2", ...}, "part_size": 8388608,
//    "parts": [{"number": 1, "size": 8388608, "md5": "..."}]}
//
// A record holds no secret: the metadata is the object's own (salt, key digest, IV), never a
// password or a key. A file that can't be read as a record (damaged, hand-edited, or of another
// object) is named in a warning on the "appstate" logger and taken as no record: that upload
// starts over.
//
// Safe for concurrent use on different objects; records of one object are written by the one
// thread that uploads it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vesk/aws/s3fs/upload_state.h"

namespace appstate {

inline constexpr const char* kUploadStatesFolder = "uploads";

// The record as JSON, and back; ValueError naming what is wrong for a value that is not one.
nlohmann::json upload_to_json(const vesk::aws::s3fs::PendingUpload& record);
vesk::aws::s3fs::PendingUpload upload_from_json(const nlohmann::json& data);

class FileUploadStates : public vesk::aws::s3fs::UploadStates {
 public:
  // `folder` is made (0700) when the first record is saved.
  explicit FileUploadStates(std::string folder) : folder_(std::move(folder)) {}

  const std::string& folder() const { return folder_; }
  // The file of `target`'s record.
  std::string path_of(const vesk::aws::s3fs::UploadTarget& target) const;

  std::optional<vesk::aws::s3fs::PendingUpload> load(
      const vesk::aws::s3fs::UploadTarget& target) override;
  void save(const vesk::aws::s3fs::PendingUpload& record) override;
  void forget(const vesk::aws::s3fs::UploadTarget& target) override;
  std::vector<vesk::aws::s3fs::PendingUpload> all() override;

 private:
  // The record in the file at `path`; checked to be `target`'s, or without one to be the record
  // its file's name says.
  std::optional<vesk::aws::s3fs::PendingUpload> read_record(
      const std::string& path, const vesk::aws::s3fs::UploadTarget* target) const;

  std::string folder_;
};

}  // namespace appstate
