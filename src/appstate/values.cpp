/*
 * Turns the settings JSON into typed values, and endpoints back into JSON. The readers look a key
 * up through one helper that tells an absent key from a null one; they fall back to a default when
 * it is absent and raise a ValueError naming the setting when the value doesn't fit.
 * Settings::parse() runs them in turn and stops at the first bad value. The codec options and the
 * file database key are then derived from the parsed settings alone.
 */
#include "appstate/values.h"

#include "vesk/aws/s3/service.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/base.h"

namespace appstate {

namespace {

using nlohmann::json;

[[noreturn]] void invalid(const std::string& key, const char* expected) {
  throw vesk::ValueError(vesk::format("Invalid setting %r: %s", key, expected));
}

// Returns null for an absent key, but a pointer to a JSON null when the key is there with that
// value. The pointer refers into `data` and is good only while that stays unchanged.
const json* member(const json& data, const char* key) {
  if (!data.is_object()) throw vesk::ValueError("Invalid settings: not a JSON object");
  auto it = data.find(key);
  return it == data.end() ? nullptr : &*it;
}

// Absent and null both give no value, while an empty text is returned as it is.
std::optional<std::string> text_or_none(const json* value, const std::string& key) {
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) invalid(key, "expected a text or null");
  return value->get<std::string>();
}

}  // namespace

// Settings not listed here, such as the endpoint or the number of transfers, get their defaults
// from the readers when the key is absent.
json default_config() {
  return json{{kPassword, nullptr},      {kS3Cred, {{"id", ""}, {"secret", ""}}},
              {kBucket, nullptr},        {kCompress, true},
              {kEncrypt, true},          {kRrs, false},
              {kEncryptionKey, nullptr}, {kBackupJobs, json::object()}};
}

std::optional<std::string> opt_text(const json& data, const char* key) {
  return text_or_none(member(data, key), key);
}

// For settings where an empty text means the same as not set.
std::optional<std::string> nonempty_text(const json& data, const char* key) {
  std::optional<std::string> text = opt_text(data, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The fallback covers only an absent key; an explicit null is refused.
bool flag(const json& data, const char* key, bool fallback) {
  const json* value = member(data, key);
  if (!value) return fallback;
  if (!value->is_boolean()) invalid(key, "expected true or false");
  return value->get<bool>();
}

// Both bounds are inclusive. Null and floats such as 3.0 are refused, and `fallback` is returned
// without a range check.
std::int64_t whole_number(const json& data, const char* key, std::int64_t fallback,
                          std::int64_t min, std::int64_t max) {
  const json* value = member(data, key);
  if (!value) return fallback;
  if (!value->is_number_integer() || value->get<std::int64_t>() < min ||
      value->get<std::int64_t>() > max) {
    const std::string expected = vesk::format("expected a whole number from %d to %d", min, max);
    invalid(key, expected.c_str());
  }
  return value->get<std::int64_t>();
}

AccessKeys s3_cred(const json& data) {
  const json* cred = member(data, kS3Cred);
  if (!cred || cred->is_null()) return {};
  if (!cred->is_object()) invalid(kS3Cred, "expected an object with \"id\" and \"secret\"");
  AccessKeys keys;
  keys.id = text_or_none(member(*cred, "id"), "s3_cred.id").value_or("");
  keys.secret = text_or_none(member(*cred, "secret"), "s3_cred.secret").value_or("");
  return keys;
}

// Starts from the default endpoint and overwrites only what the JSON gives. validate() comes last
// because it needs the finished combination.
vesk::aws::S3Endpoint s3_endpoint(const json& data) {
  vesk::aws::S3Endpoint endpoint;
  const json* value = member(data, kS3Endpoint);
  if (!value || value->is_null()) return endpoint;
  if (!value->is_object()) invalid(kS3Endpoint, "expected an object");
  if (auto host = text_or_none(member(*value, "host"), "s3_endpoint.host")) endpoint.host = *host;
  if (auto scheme = text_or_none(member(*value, "scheme"), "s3_endpoint.scheme")) {
    endpoint.scheme = *scheme;
  }
  if (const json* port = member(*value, "port"); port && !port->is_null()) {
    if (!port->is_number_integer()) invalid("s3_endpoint.port", "expected a number or null");
    // The range is tested on the wide type: 4294967376 narrowed to a 32-bit int first would become
    // 80 and pass.
    long long number = port->get<long long>();
    if (number < 1 || number > 65535) invalid("s3_endpoint.port", "expected 1 to 65535");
    endpoint.port = static_cast<int>(number);
  }
  // Goes through flag(), so null is refused here, although the other endpoint members accept it.
  endpoint.path_style = flag(*value, "path_style", false);
  if (auto signature = text_or_none(member(*value, "signature"), "s3_endpoint.signature")) {
    endpoint.signature = vesk::aws::parse_signature_version(*signature);
  }
  endpoint.region = text_or_none(member(*value, "region"), "s3_endpoint.region");
  endpoint.validate();
  return endpoint;
}

// An unset port or region is written as null, which s3_endpoint() reads back as unset.
json endpoint_to_json(const vesk::aws::S3Endpoint& endpoint) {
  json out{{"host", endpoint.host},
           {"scheme", endpoint.scheme},
           {"port", nullptr},
           {"path_style", endpoint.path_style},
           {"signature", std::string(vesk::aws::signature_version_text(endpoint.signature))},
           {"region", nullptr}};
  if (endpoint.port) out["port"] = *endpoint.port;
  if (endpoint.region) out["region"] = *endpoint.region;
  return out;
}

std::string endpoint_url(const vesk::aws::S3Endpoint& endpoint) {
  return endpoint.scheme + "://" + endpoint.service_host();
}

// Changes only the scheme, host and port; the path style, signature and region of `endpoint` are
// kept. After the "://", "store:9000/" loses its slash and splits into host "store" and port 9000.
void parse_endpoint_url(const std::string& url, vesk::aws::S3Endpoint& endpoint) {
  auto invalid_url = [&] {
    return vesk::ValueError(vesk::format(
        "Invalid endpoint URL: %r (expected http://host[:port] or https://host[:port])", url));
  };
  size_t sep = url.find("://");
  if (sep == std::string::npos) throw invalid_url();
  std::string scheme = vesk::fs::fold_case(url.substr(0, sep));
  std::string rest = url.substr(sep + 3);
  // Drops a single slash only; anything further stays in the host for validate() to judge.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::optional<int> port;
  if (size_t colon = rest.rfind(':'); colon != std::string::npos) {
    std::string digits = rest.substr(colon + 1);
    // The limit of five digits keeps stoi() within range, as the largest possible value is 99999.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      throw invalid_url();
    }
    port = std::stoi(digits);
    rest.resize(colon);
  }
  // Works on a copy, so `endpoint` is unchanged when validate() throws.
  vesk::aws::S3Endpoint changed = endpoint;
  changed.scheme = scheme;
  changed.host = vesk::fs::fold_case(rest);
  // An address without a port clears one set earlier.
  changed.port = port;
  changed.validate();
  endpoint = changed;
}

// Validates before touching `data`. A default endpoint is stored as no member at all, which
// s3_endpoint() reads as the default again.
void store_endpoint(json& data, const vesk::aws::S3Endpoint& endpoint) {
  endpoint.validate();
  if (endpoint == vesk::aws::S3Endpoint{}) {
    data.erase(kS3Endpoint);
  } else {
    data[kS3Endpoint] = endpoint_to_json(endpoint);
  }
}

fsmap::BackupJobs backup_jobs(const json& data) {
  const json* jobs = member(data, kBackupJobs);
  if (!jobs || jobs->is_null()) return {};
  return fsmap::jobs_from_json(*jobs);
}

// Has its own check instead of using whole_number() because null is accepted here and means the
// default.
std::int64_t multipart_threshold(const json& data) {
  const json* value = member(data, kMultipartThreshold);
  if (!value || value->is_null()) return vesk::aws::s3fs::kDefaultMultipartThreshold;
  if (!value->is_number_integer() || value->get<std::int64_t>() < kMinMultipartThreshold ||
      value->get<std::int64_t>() > kMaxMultipartThreshold) {
    // The formatted text is a temporary that lives until the call ends, and invalid() copies it
    // into its message before that.
    invalid(kMultipartThreshold, vesk::format("expected a number of bytes from %d to %d",
                                              kMinMultipartThreshold, kMaxMultipartThreshold)
                                     .c_str());
  }
  return value->get<std::int64_t>();
}

Settings Settings::parse(const json& data) {
  Settings settings;
  settings.password = nonempty_text(data, kPassword);
  settings.keys = s3_cred(data);
  settings.bucket = nonempty_text(data, kBucket);
  settings.compress = flag(data, kCompress, true);
  settings.encrypt = flag(data, kEncrypt, true);
  settings.rrs = flag(data, kRrs, false);
  settings.encryption_key = nonempty_text(data, kEncryptionKey);
  settings.endpoint = s3_endpoint(data);
  // Absent or null leaves the field at its initial value. The parser's error is raised again so
  // that the message names the setting.
  if (auto chosen = opt_text(data, kStorageClass)) {
    try {
      settings.storage_class = vesk::aws::s3::parse_storage_class(*chosen);
    } catch (const vesk::ValueError& e) {
      invalid(kStorageClass, e.message().c_str());
    }
  }
  // The namespace is spelled out because Settings has a member of the same name, which hides the
  // function here; the same goes for multipart_threshold below.
  settings.backup_jobs = appstate::backup_jobs(data);
  settings.transfers = static_cast<int>(
      whole_number(data, kTransfers, planning::kDefaultTransfers, 1, planning::kMaxTransfers));
  settings.bandwidth_limit = whole_number(data, kBandwidthLimit, 0, 0, kMaxBandwidthLimit);
  settings.multipart_threshold = appstate::multipart_threshold(data);
  // Only the type is checked here: a bad address fails the sending, not the start of the program.
  settings.feedback_url = opt_text(data, kFeedbackUrl).value_or("");
  return settings;
}

vesk::aws::s3fs::CodecOptions Settings::codec_options() const {
  vesk::aws::s3fs::CodecOptions options;
  options.compress = compress;
  if (!encrypt) return options;
  options.encrypt = true;
  // The encryption key comes first, then the application password, then the secret of the access
  // keys. The secret is a plain string, so it is tested for being empty. With none of the three,
  // `encrypt` is still set but there is no passphrase.
  options.passwd = encryption_key ? encryption_key : password;
  if (!options.passwd && !keys.secret.empty()) options.passwd = keys.secret;
  return options;
}

std::string Settings::filedb_key() const {
  if (!bucket) throw vesk::ValueError("No bucket is set");
  // Every host of the provider's own service (global or regional) reaches the same buckets.
  constexpr std::string_view kProviderDomain = ".amazonaws.com";
  // The leading dot limits the match to real subdomains. For bucket "photos" such a host gives
  // "S3:photos", while host "store" on port 9000 gives "S3:photos@store:9000". A change to this
  // format gives the same bucket a different key.
  if (endpoint.host.ends_with(kProviderDomain)) return "S3:" + *bucket;
  return vesk::format("S3:%s@%s:%d", *bucket, endpoint.host, endpoint.effective_port());
}

}  // namespace appstate
