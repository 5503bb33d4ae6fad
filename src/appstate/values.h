// Typed reads of the settings record (the configuration data, a JSON object) and the defaults of
// a new installation.
//
// The record may come from a file edited by hand or written by another version, so reads are
// strict about types: a member of the wrong type raises ValueError "Invalid setting %r: %s"
// (member name, what was expected) instead of being taken for its default. A member that is
// absent reads as its default. Pure functions, safe for concurrent use on distinct records.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fsmap/rules.h"
#include "planning/plan.h"
#include "vesk/aws/endpoint.h"
#include "vesk/aws/s3fs/codecs.h"
#include "vesk/aws/s3fs/multipart_upload.h"

namespace appstate {

// Names of the record's members.
inline constexpr const char* kPassword = "password";
inline constexpr const char* kS3Cred = "s3_cred";
inline constexpr const char* kBucket = "bucket";
inline constexpr const char* kCompress = "compress";
inline constexpr const char* kEncrypt = "encrypt";
inline constexpr const char* kRrs = "rrs";
inline constexpr const char* kEncryptionKey = "encryption_key";
inline constexpr const char* kBackupJobs = "backup_jobs";
inline constexpr const char* kImmutable = "__immutable__";
inline constexpr const char* kAppVersion = "app_version";
// Where the storage service is reached; absent means the provider's global endpoint. Written as
// {"host": ..., "scheme": ..., "port": null or a number, "path_style": ..., "signature": "v2" or
// "v4", "region": null or a text}.
inline constexpr const char* kS3Endpoint = "s3_endpoint";
// The storage class of new uploads, as the service names it ("STANDARD" when absent); see
// vesk::aws::s3::storage_classes() for those offered. "rrs" wins over it.
inline constexpr const char* kStorageClass = "storage_class";
// How many actions a transfer runs at once (requests in flight), 1 to kMaxTransfers.
inline constexpr const char* kTransfers = "transfers";
// The bandwidth limit of uploads and of downloads, in KB/s (1 KB = 1024 bytes); 0: none.
inline constexpr const char* kBandwidthLimit = "bandwidth_limit";
inline constexpr std::int64_t kMaxBandwidthLimit = 1000000000;
// Files of at least this many bytes are uploaded in parts; absent means the default. A count
// from kMinMultipartThreshold to kMaxMultipartThreshold: parts below 5 MiB are refused by the
// service, and one request carries at most 5 GiB (the encoded body may be a little longer than
// the file).
inline constexpr const char* kMultipartThreshold = "multipart_threshold";
inline constexpr std::int64_t kMinMultipartThreshold = 5LL * 1024 * 1024;
inline constexpr std::int64_t kMaxMultipartThreshold = 4LL * 1024 * 1024 * 1024;
// Where Help "Send feedback" posts its form (an http or https URL); absent, null or "": this
// installation has no feedback service.
inline constexpr const char* kFeedbackUrl = "feedback_url";
// The key an earlier version kept its settings file under when the user had set no password;
// absent or "" while the user hasn't given it. Stored encrypted, like the other secrets.
inline constexpr const char* kLegacyKey = "legacy_key";

// The record of a new installation: no password, empty key pair, no bucket, compression and
// encryption on, standard redundancy, no encryption password, no jobs.
nlohmann::json default_config();

// A text member that may be none: nullopt for null or absent.
std::optional<std::string> opt_text(const nlohmann::json& data, const char* key);
// A text member that may be none, with "" read as none too (passwords, the bucket).
std::optional<std::string> nonempty_text(const nlohmann::json& data, const char* key);
// A boolean member; `fallback` when absent.
bool flag(const nlohmann::json& data, const char* key, bool fallback);
// A whole-number member from `min` to `max`; `fallback` when absent.
std::int64_t whole_number(const nlohmann::json& data, const char* key, std::int64_t fallback,
                          std::int64_t min, std::int64_t max);

struct AccessKeys {
  std::string id;
  std::string secret;
};
AccessKeys s3_cred(const nlohmann::json& data);

vesk::aws::S3Endpoint s3_endpoint(const nlohmann::json& data);
nlohmann::json endpoint_to_json(const vesk::aws::S3Endpoint& endpoint);

// "scheme://host[:port]" of an endpoint, as the settings show it.
std::string endpoint_url(const vesk::aws::S3Endpoint& endpoint);
// "scheme://host[:port][/]" into the endpoint's host, scheme and port (the other fields stay);
// ValueError "Invalid endpoint URL: ..." when it can't be used, and `endpoint` is unchanged.
void parse_endpoint_url(const std::string& url, vesk::aws::S3Endpoint& endpoint);
// Writes `endpoint` into the record: the member goes when it is the provider's default.
void store_endpoint(nlohmann::json& data, const vesk::aws::S3Endpoint& endpoint);

fsmap::BackupJobs backup_jobs(const nlohmann::json& data);

// The multipart threshold; the default (64 MiB) when absent or null. ValueError "Invalid
// setting" for anything but an integer in the allowed range.
std::int64_t multipart_threshold(const nlohmann::json& data);

// The settings record read once into typed values, as the configured state holds it. Parsing
// raises ValueError "Invalid setting %r: %s" as the reads above do.
struct Settings {
  std::optional<std::string> password;  // the application password; none when not set or ""
  AccessKeys keys;
  std::optional<std::string> bucket;  // none when not set or ""
  bool compress = true;
  bool encrypt = true;
  bool rrs = false;
  std::optional<std::string> encryption_key;  // none when not set or ""
  vesk::aws::S3Endpoint endpoint;
  std::string storage_class = "STANDARD";
  fsmap::BackupJobs backup_jobs;
  int transfers = planning::kDefaultTransfers;
  std::int64_t bandwidth_limit = 0;  // KB/s; 0: none
  std::int64_t multipart_threshold = vesk::aws::s3fs::kDefaultMultipartThreshold;
  std::string feedback_url;  // "" when none is set

  static Settings parse(const nlohmann::json& data);

  // How the target stores objects: "compress" as it is; with "encrypt", encryption with the
  // first of the encryption key, the application password and the secret access key that is not
  // empty (none when all are: storing an object then fails, nothing is stored unencrypted).
  vesk::aws::s3fs::CodecOptions codec_options() const;

  // The name of the target's top-level folder in the file database: "S3:" + bucket for the
  // provider's own service (the name earlier versions used, so their records stay valid), and
  // "S3:" + bucket + "@" + host[:port] for any other service, so that a bucket of the same name
  // elsewhere never passes for one whose content the records describe. Needs a bucket.
  std::string filedb_key() const;
};

}  // namespace appstate
