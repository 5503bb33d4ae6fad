/*
 * Keeps the state of unfinished multipart uploads as one JSON file per object. The file name is
 * computed from the upload's target, so loading, saving and forgetting find the file without an
 * index. Saving turns the record into JSON and replaces the file whole. Loading one record and
 * listing them all share one reader, which checks each field and treats a bad record as absent
 * after a warning.
 */
#include "appstate/upload_states.h"

#include "appstate/files.h"
#include "appstate/json_text.h"
#include "platform/env.h"
#include "vesk/crypto/hash.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/log/log.h"

namespace appstate {

namespace {

using nlohmann::json;
using vesk::aws::s3fs::PendingUpload;
using vesk::aws::s3fs::UploadTarget;

const vesk::log::Logger& log() {
  static const vesk::log::Logger logger("appstate");
  return logger;
}

[[noreturn]] void invalid(const std::string& what) {
  throw vesk::ValueError(vesk::format("Invalid upload record: %s", what));
}

// The reference points into `data`, which must outlive it. The type is tested first because find()
// on a non-object reports the key as missing, which would give a misleading message.
const json& required(const json& data, const char* key) {
  if (!data.is_object()) invalid("not a JSON object");
  auto it = data.find(key);
  if (it == data.end()) invalid(vesk::format("no %s", key));
  return *it;
}

std::string text(const json& data, const char* key) {
  const json& value = required(data, key);
  if (!value.is_string()) invalid(vesk::format("%s is not a text", key));
  return value.get<std::string>();
}

// Zero is accepted, while a float such as 3.0 is refused. An unsigned number beyond the int64
// range turns negative in the conversion and so is refused too.
std::int64_t count(const json& data, const char* key) {
  const json& value = required(data, key);
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0) {
    invalid(vesk::format("%s is not a count", key));
  }
  return value.get<std::int64_t>();
}

}  // namespace

json upload_to_json(const PendingUpload& record) {
  // Starts as an explicit array, and the metadata below as an explicit object. A default JSON
  // value is null and would stay null with no entries, which upload_from_json() refuses.
  json parts = json::array();
  for (const vesk::aws::s3::UploadedPart& part : record.parts) {
    parts.push_back({{"number", part.number}, {"size", part.size}, {"md5", part.etag}});
  }
  json metadata = json::object();
  for (const auto& [name, value] : record.metadata) metadata[name] = value;
  return {{"service", record.target.service},
          {"bucket", record.target.bucket},
          {"key", record.target.key},
          {"upload_id", record.upload_id},
          {"file",
           {{"path", record.file.path},
            {"size", record.file.size},
            {"mtime_ns", record.file.mtime_ns}}},
          {"metadata", metadata},
          {"part_size", record.part_size},
          {"parts", parts}};
}

// Stops at the first problem with a ValueError. What the JSON library raises passes through, so
// the caller has to handle both kinds.
PendingUpload upload_from_json(const json& data) {
  PendingUpload record;
  record.target = {text(data, "service"), text(data, "bucket"), text(data, "key")};
  record.upload_id = text(data, "upload_id");
  const json& file = required(data, "file");
  record.file = {text(file, "path"), count(file, "size"), count(file, "mtime_ns")};
  const json& metadata = required(data, "metadata");
  if (!metadata.is_object()) invalid("metadata is not an object");
  for (const auto& [name, value] : metadata.items()) {
    if (!value.is_string()) invalid("a metadata entry is not a text");
    record.metadata.emplace(name, value.get<std::string>());
  }
  record.part_size = count(data, "part_size");
  if (record.part_size < 1) invalid("part_size is not positive");
  const json& parts = required(data, "parts");
  if (!parts.is_array()) invalid("parts is not a list");
  // Starting from 0 refuses part 0, and the strict comparison refuses duplicates. Gaps are
  // allowed: 1, 2, 5 passes, while 1, 2, 2 doesn't. The upper bound is tested before the number is
  // narrowed to int.
  int previous = 0;
  for (const json& part : parts) {
    const std::int64_t number = count(part, "number");
    if (number <= previous || number > vesk::aws::s3::kMaxParts) {
      invalid("part numbers are not ascending from 1 to 10000");
    }
    previous = static_cast<int>(number);
    // The values follow the order of the struct's fields (number, etag, size), not that of the
    // JSON; "md5" holds the etag.
    record.parts.push_back({previous, text(part, "md5"), count(part, "size")});
  }
  return record;
}

// The line breaks keep the fields apart: bucket "ab" with key "c" must not hash like bucket "a"
// with key "bc". Hashing also keeps slashes in a key out of the file name.
std::string FileUploadStates::path_of(const UploadTarget& target) const {
  const std::string name = vesk::crypto::to_hex(
      vesk::crypto::sha256(target.service + "\n" + target.bucket + "\n" + target.key));
  return folder_ + "/" + name + ".json";
}

std::optional<PendingUpload> FileUploadStates::load(const UploadTarget& target) {
  return read_record(path_of(target), &target);
}

std::optional<PendingUpload> FileUploadStates::read_record(const std::string& path,
                                                           const UploadTarget* target) const {
  std::string data;
  try {
    // Only a missing file means no record; other read errors propagate. A file that disappears
    // after all() has listed it is simply skipped.
    data = read_file(path);
  } catch (const vesk::NotFoundError&) {
    return std::nullopt;
  }
  try {
    PendingUpload record = upload_from_json(json::parse(data));
    // With a target, the record has to name that object. Without one, the path is computed again
    // from the record and compared, so a record copied to another file name is refused. The error
    // is caught just below and ends as a warning.
    if (target ? record.target != *target : path_of(record.target) != path) {
      invalid("it is of another object");
    }
    return record;
  } catch (const json::exception& e) {
    log().warning("Ignoring the unreadable record of an unfinished upload %s: %s", path, e.what());
  } catch (const vesk::ValueError& e) {
    log().warning("Ignoring the unreadable record of an unfinished upload %s: %s", path,
                  e.message());
  }
  return std::nullopt;
}

std::vector<PendingUpload> FileUploadStates::all() {
  std::vector<std::string> names;
  try {
    names = platform::Env::get().list_dir(folder_);
  } catch (const vesk::NotFoundError&) {
    return {};
  }
  std::vector<PendingUpload> records;
  for (const std::string& name : names) {
    if (!name.ends_with(".json")) continue;  // a replacement being written, or nothing of ours
    if (std::optional<PendingUpload> record = read_record(folder_ + "/" + name, nullptr)) {
      records.push_back(std::move(*record));
    }
  }
  return records;
}

void FileUploadStates::save(const PendingUpload& record) {
  // Must come first, because replace_file() creates its temporary file in this same folder.
  platform::make_dirs(folder_, 0700);
  replace_file(path_of(record.target), dump_json_line(upload_to_json(record)), 0600);
}

void FileUploadStates::forget(const UploadTarget& target) {
  try {
    // Forgetting an upload that has no record is fine; other failures to remove the file
    // propagate.
    platform::Env::get().unlink(path_of(target));
  } catch (const vesk::NotFoundError&) {
  }
}

}  // namespace appstate
