// config show, config set.
#include <charconv>
#include <optional>
#include <ostream>

#include "appstate/feedback.h"
#include "appstate/json_text.h"
#include "appstate/legacy_files.h"
#include "appstate/values.h"
#include "cli/commands.h"
#include "compat/settings_xml.h"
#include "planning/plan.h"
#include "vesk/aws/s3/service.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/base.h"
#include "vesk/log/log.h"
#include "vesk/utf8.h"

namespace cli {

namespace {

using nlohmann::json;
using vesk::format;

// Takes only whether a secret exists, never the secret itself, so neither its text nor its length
// can reach the output.
const char* masked(bool set) {
  return set ? "********" : "(not set)";
}

// Letter case is folded before the comparison, so "Yes" and "ON" read as true. Spaces are not
// trimmed, and an empty value matches neither list and raises ValueError.
bool parse_bool(const std::string& key, const std::string& value) {
  std::string folded = vesk::fs::fold_case(value);
  for (const char* yes : {"true", "yes", "on", "1"}) {
    if (folded == yes) return true;
  }
  for (const char* no : {"false", "no", "off", "0"}) {
    if (folded == no) return false;
  }
  throw vesk::ValueError(format("Invalid value for %s: %r (expected true or false)", key, value));
}

// A count of bytes within the multipart threshold's range.
std::int64_t parse_threshold(const std::string& key, const std::string& value) {
  // Stays -1 for text that isn't a plain number, so one range check refuses both bad text and bad
  // sizes. This relies on the minimum being above -1.
  std::int64_t number = -1;
  // An int64 holds every number of 18 digits, so std::stoll can't overflow here. Testing for
  // digits first also keeps out what std::stoll would accept, such as a leading space, a sign or
  // the "5" of "5MB".
  const bool digits = !value.empty() && value.size() <= 18 &&
                      value.find_first_not_of("0123456789") == std::string::npos;
  if (digits) number = std::stoll(value);
  if (number < appstate::kMinMultipartThreshold || number > appstate::kMaxMultipartThreshold) {
    throw vesk::ValueError(
        format("Invalid value for %s: %r (expected a number of bytes from %d to %d)", key, value,
               appstate::kMinMultipartThreshold, appstate::kMaxMultipartThreshold));
  }
  return number;
}

void set_access_key_member(json& data, const char* member, const std::string& value) {
  // An entry in another form is first read through s3_cred and rewritten as an object with both
  // members. Setting just the id therefore carries over the secret that s3_cred finds, and the
  // other way round.
  if (!data[appstate::kS3Cred].is_object()) {
    appstate::AccessKeys keys = appstate::s3_cred(data);
    data[appstate::kS3Cred] = {{"id", keys.id}, {"secret", keys.secret}};
  }
  data[appstate::kS3Cred][member] = value;
}

// A whole number from `min` to `max` as typed; "none" and "off" read as `none`, when given.
std::int64_t parse_number(const std::string& key, const std::string& value, std::int64_t min,
                          std::int64_t max, std::optional<std::int64_t> none = std::nullopt) {
  const std::string folded = vesk::fs::fold_case(value);
  if (none && (folded == "none" || folded == "off")) return *none;
  std::int64_t number = 0;
  const char* end = value.data() + value.size();
  auto [stop, error] = std::from_chars(value.data(), end, number);
  // std::from_chars stops at the first character that isn't part of the number, so "8x" parses as
  // 8 with `stop` before `end` and is refused. Numbers too large for an int64 come back as an
  // error; a negative one parses and is left to the `min` test.
  if (value.empty() || error != std::errc() || stop != end || number < min || number > max) {
    throw vesk::ValueError(format(
        "Invalid value for %s: %r (expected a whole number from %d to %d)", key, value, min, max));
  }
  return number;
}

// An empty value becomes a JSON null, which is how `config set bucket ""` clears a setting instead
// of storing an empty text.
json text_or_none(const std::string& value) {
  return value.empty() ? json() : json(value);
}

// Changes `data` in place for one key. Each branch that stores a value of its own returns at once,
// so only the endpoint keys and unknown ones reach the code after the last `return`.
void apply_setting(json& data, const std::string& key, const std::string& value) {
  appstate::dump_json_line(json(value));  // refuses what the settings file can't hold
  if (key == "id") return set_access_key_member(data, "id", value);
  if (key == "secret") return set_access_key_member(data, "secret", value);
  // The cast to void drops the result of the assignment, which lets a void function store and
  // return in one statement.
  if (key == "bucket") return void(data[appstate::kBucket] = text_or_none(value));
  if (key == "encryption-key") return void(data[appstate::kEncryptionKey] = text_or_none(value));
  if (key == "password") return void(data[appstate::kPassword] = text_or_none(value));
  if (key == "legacy-key") return void(data[appstate::kLegacyKey] = text_or_none(value));
  // For these three settings the member name in the JSON is also the key typed on the command
  // line.
  for (const char* flag : {appstate::kCompress, appstate::kEncrypt, appstate::kRrs}) {
    if (key == flag) return void(data[flag] = parse_bool(key, value));
  }
  if (key == "transfers") {
    return void(data[appstate::kTransfers] = parse_number(key, value, 1, planning::kMaxTransfers));
  }
  if (key == "bandwidth-limit") {
    // Zero means no limit: "none", "off" and "0" all store 0, which config_show prints as "none",
    // while a stored 500 is shown as "500 KB/s".
    return void(data[appstate::kBandwidthLimit] =
                    parse_number(key, value, 0, appstate::kMaxBandwidthLimit, 0));
  }
  if (key == "storage-class") {
    return void(data[appstate::kStorageClass] = vesk::aws::s3::parse_storage_class(value));
  }
  if (key == "multipart-threshold") {
    return void(data[appstate::kMultipartThreshold] = parse_threshold(key, value));
  }
  if (key == "feedback-url") {
    // Runs before the test for an empty value, so it has to accept an empty text for the setting
    // to be removable. Clearing erases the member here, where the text settings above store a
    // null.
    appstate::check_feedback_url(value);
    if (value.empty()) return void(data.erase(appstate::kFeedbackUrl));
    return void(data[appstate::kFeedbackUrl] = value);
  }
  // The endpoint settings are kept as one value: it is read whole, one field is changed, and it is
  // stored whole, so the other fields survive. An unknown key throws before store_endpoint is
  // reached.
  vesk::aws::S3Endpoint endpoint = appstate::s3_endpoint(data);
  if (key == "endpoint") {
    appstate::parse_endpoint_url(value, endpoint);
  } else if (key == "path-style") {
    endpoint.path_style = parse_bool(key, value);
  } else if (key == "signature") {
    endpoint.signature = vesk::aws::parse_signature_version(value);
  } else if (key == "region") {
    // Without a region the setting counts as automatic, which is how config_show prints it.
    endpoint.region = value.empty() ? std::nullopt : std::optional<std::string>(value);
  } else {
    throw vesk::ValueError(format("Unknown setting: %s", key));
  }
  appstate::store_endpoint(data, endpoint);
}

// A secret's value: from piped input as it comes, on a terminal typed twice alike (a typo in a
// password would lock the user out of the settings or of the stored files).
std::string read_secret_value(const std::string& key, Console& console) {
  std::optional<std::string> value = read_secret(console, format("New value of %s: ", key));
  // No answer differs from an empty one: a cancelled prompt or ended input stops the command,
  // while an empty line is a value and clears a setting such as the password.
  if (!value) throw vesk::ProcessCancelled(format("No value was given for %s", key));
  // Piped input is read once, so a script supplies the value on a single line and no repetition.
  if (console.in_is_terminal) {
    std::optional<std::string> again =
        read_secret(console, format("Repeat the value of %s: ", key));
    if (!again) throw vesk::ProcessCancelled(format("No value was given for %s", key));
    // Thrown before config_set calls edit(), which is why the message can promise that nothing was
    // changed.
    if (*again != *value) throw vesk::ValueError("The two entries differ; nothing was changed");
  }
  return *value;
}

}  // namespace

void config_show(appstate::Config& config, Console& console) {
  // The shared pointer keeps this set of settings alive for the whole listing; `endpoint` below
  // refers into it.
  std::shared_ptr<const appstate::Settings> settings = config.settings();
  const vesk::aws::S3Endpoint& endpoint = settings->endpoint;
  auto yes_no = [](bool value) { return value ? "true" : "false"; };
  std::ostream& out = console.out;
  using vesk::escape_control;
  // Free text such as the id, bucket and region is escaped, so control characters in a stored
  // value can't act on the terminal. The legacy key is looked up in a copy of the raw
  // configuration, the other values in `settings`.
  out << "id: " << (settings->keys.id.empty() ? "(not set)" : escape_control(settings->keys.id))
      << "\n"
      << "secret: " << masked(!settings->keys.secret.empty()) << "\n"
      << "bucket: " << escape_control(settings->bucket.value_or("(not set)")) << "\n"
      << "compress: " << yes_no(settings->compress) << "\n"
      << "encrypt: " << yes_no(settings->encrypt) << "\n"
      << "rrs: " << yes_no(settings->rrs) << "\n"
      << "storage-class: " << settings->storage_class << "\n"
      << "encryption-key: " << masked(settings->encryption_key.has_value()) << "\n"
      << "password: " << masked(settings->password.has_value()) << "\n"
      << "legacy-key: "
      << masked(appstate::nonempty_text(config.copy(), appstate::kLegacyKey).has_value()) << "\n"
      << "endpoint: " << escape_control(appstate::endpoint_url(endpoint)) << "\n"
      << "path-style: " << yes_no(endpoint.path_style) << "\n"
      << "signature: " << vesk::aws::signature_version_text(endpoint.signature) << "\n"
      << "region: " << escape_control(endpoint.region.value_or("(automatic)")) << "\n"
      << "transfers: " << settings->transfers << "\n"
      << "bandwidth-limit: "
      << (settings->bandwidth_limit == 0 ? std::string("none")
                                         : format("%d KB/s", settings->bandwidth_limit))
      << "\n"
      << "multipart-threshold: " << settings->multipart_threshold << "\n"
      << "feedback-url: "
      << (settings->feedback_url.empty() ? std::string("(not set)")
                                         : escape_control(settings->feedback_url))
      << "\n"
      << "jobs: " << settings->backup_jobs.size() << "\n";
  out.flush();
}

void config_set(const ConfigSet& set, appstate::Config& config, Console& console) {
  // Must come before the edit, as the right password is what makes the configuration saveable. It
  // also fixes the order of piped input: with a protected configuration, `config set secret` takes
  // the application password from the first line and the new secret from the second.
  require_app_password(config, console);
  std::string value = set.value ? *set.value : read_secret_value(set.key, console);
  // The value is complete before the edit starts, so no prompt is waiting while the configuration
  // is being changed. The answer only selects the log message, which names the key and leaves out
  // the value.
  bool changed = config.edit([&](json& data) { apply_setting(data, set.key, value); });
  static const vesk::log::Logger log("main");
  log.info(changed ? "Changed the setting %s" : "The setting %s already had that value", set.key);
  // The key of an earlier version's settings: a "settings.xml" still waiting is imported now.
  if (set.key == "legacy-key") {
    std::optional<appstate::ImportNote> note =
        appstate::import_legacy_settings_over(config, compat::import_settings_xml);
    // Without a note there is nothing to report, and the command ends normally with the key
    // stored.
    if (!note) return;
    // The key stays set either way; a failure is the command's (its reason reported once).
    if (!note->imported) throw vesk::ValueError(note->text);
    console.err << "brenvik: " << vesk::escape_control(note->text) << "\n";
    console.err.flush();
  }
}

}  // namespace cli
