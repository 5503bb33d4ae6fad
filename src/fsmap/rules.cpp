/*
 * Converts jobs and rules between records and JSON, and adds helpers for job lookup, new ids and
 * error texts. Reading goes from jobs_from_json() through the job reader to the rule reader, and
 * the small read functions check a member's type before they take its value. An absent member
 * leaves the record's default in place. A failed check throws through invalid(), which ends the
 * whole read, so one bad rule means no map of jobs at all.
 */
#include "fsmap/rules.h"

#include <array>
#include <cstdio>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/base.h"

namespace fsmap {

namespace {

using nlohmann::json;

[[noreturn]] void invalid(const char* member, const char* expected) {
  throw vesk::ValueError(vesk::format("Invalid backup job member %r: %s", member, expected));
}

// The members of `in` whose names are not in `known`.
json unknown_members(const json& in, std::initializer_list<const char*> known) {
  json extra = json::object();
  for (const auto& [key, value] : in.items()) {
    bool is_known = false;
    for (const char* name : known) is_known = is_known || key == name;
    if (!is_known) extra[key] = value;
  }
  return extra;
}

void read_text(const json& in, const char* member, std::string& out) {
  auto it = in.find(member);
  if (it == in.end()) return;
  if (!it->is_string()) invalid(member, "text expected");
  out = it->get<std::string>();
}

void read_texts(const json& in, const char* member, std::vector<std::string>& out) {
  auto it = in.find(member);
  if (it == in.end()) return;
  if (!it->is_array()) invalid(member, "list of texts expected");
  // Clears only once the member is known to be a list. A bad element further on can leave the
  // output half filled, which does no harm because the callers pass members of a local record.
  out.clear();
  for (const json& element : *it) {
    if (!element.is_string()) invalid(member, "list of texts expected");
    out.push_back(element.get<std::string>());
  }
}

void read_limit_percent(const json& in, int& out) {
  const char* member = "deletion_limit_percent";
  auto it = in.find(member);
  if (it == in.end()) return;
  // The type test comes first because get() would convert a fraction, turning 50.5 into 50. The
  // range is tested on 64 bits, before the value is narrowed to int.
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0 ||
      it->get<std::int64_t>() > kNoDeletionLimitPercent) {
    invalid(member, "whole number from 0 to 100 expected");
  }
  out = it->get<int>();
}

void read_limit_files(const json& in, std::optional<std::int64_t>& out) {
  const char* member = "deletion_limit_files";
  auto it = in.find(member);
  if (it == in.end()) return;
  // Null and absent differ: null lifts the count limit, while an absent member returned above and
  // kept the default.
  if (it->is_null()) {
    out.reset();
    return;
  }
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
    invalid(member, "whole number from 0 up or null expected");
  }
  out = it->get<std::int64_t>();
}

}  // namespace

// Both parts must be lifted. A share of 100 with a count limit of 0 still counts as limited,
// because the optional is tested for holding a value, not for being nonzero.
bool deletion_limit_lifted(const JobRecord& job) {
  return job.deletion_limit_percent >= kNoDeletionLimitPercent && !job.deletion_limit_files;
}

void lift_deletion_limit(JobRecord& job) {
  job.deletion_limit_percent = kNoDeletionLimitPercent;
  job.deletion_limit_files.reset();
}

void to_json(json& out, const RuleRecord& rule) {
  // The unknown members go in first, so a known name that also turns up in extra is overwritten by
  // the record's own value. An extra that is not an object is dropped, since the assignments by
  // name below need an object.
  out = rule.extra.is_object() ? rule.extra : json::object();
  out["source_path"] = rule.source_path;
  out["target_path"] = rule.target_path;
  out["exclude_masks"] = rule.exclude_masks;
}

void from_json(const json& in, RuleRecord& rule) {
  if (!in.is_object()) invalid("include_folders", "list of rule records expected");
  // Reads into a fresh record, so absent members get the defaults rather than what the caller's
  // rule held, and a throw leaves that rule unchanged.
  RuleRecord read;
  read_text(in, "source_path", read.source_path);
  read_text(in, "target_path", read.target_path);
  read_texts(in, "exclude_masks", read.exclude_masks);
  // The list has to name each member read above; one left out would be kept in extra as well.
  read.extra = unknown_members(in, {"source_path", "target_path", "exclude_masks"});
  rule = std::move(read);
}

void to_json(json& out, const JobRecord& job) {
  out = job.extra.is_object() ? job.extra : json::object();
  out["name"] = job.name;
  out["propagate_deletes"] = job.propagate_deletes;
  out["include_folders"] = job.include_folders;
  out["exclude_folders"] = job.exclude_folders;
  out["deletion_limit_percent"] = job.deletion_limit_percent;
  // Null is written out rather than the member being omitted, because an absent one reads back as
  // the default of 1000 and would bring the lifted limit back.
  out["deletion_limit_files"] =
      job.deletion_limit_files ? json(*job.deletion_limit_files) : json(nullptr);
}

void from_json(const json& in, JobRecord& job) {
  if (!in.is_object()) invalid("backup_jobs", "job record expected");
  JobRecord read;
  read_text(in, "name", read.name);
  if (auto it = in.find("propagate_deletes"); it != in.end()) {
    if (!it->is_boolean()) invalid("propagate_deletes", "true or false expected");
    read.propagate_deletes = it->get<bool>();
  }
  if (auto it = in.find("include_folders"); it != in.end()) {
    if (!it->is_array()) invalid("include_folders", "list of rule records expected");
    for (const json& element : *it) read.include_folders.push_back(element.get<RuleRecord>());
  }
  read_texts(in, "exclude_folders", read.exclude_folders);
  read_limit_percent(in, read.deletion_limit_percent);
  read_limit_files(in, read.deletion_limit_files);
  read.extra =
      unknown_members(in, {"name", "propagate_deletes", "include_folders", "exclude_folders",
                           "deletion_limit_percent", "deletion_limit_files"});
  job = std::move(read);
}

BackupJobs jobs_from_json(const json& in) {
  if (!in.is_object()) invalid("backup_jobs", "map of job records expected");
  BackupJobs jobs;
  for (const auto& [id, record] : in.items()) jobs.emplace(id, record.get<JobRecord>());
  return jobs;
}

json jobs_to_json(const BackupJobs& jobs) {
  json out = json::object();
  for (const auto& [id, job] : jobs) out[id] = job;
  return out;
}

// Returns a copy, so later changes to the map don't reach the result.
std::optional<JobRecord> find_job(const BackupJobs& jobs, const std::string& name,
                                  const std::string& except_id) {
  const std::string wanted = vesk::fs::fold_case(name);
  for (const auto& [id, job] : jobs) {
    if (id != except_id && vesk::fs::fold_case(job.name) == wanted) return job;
  }
  return std::nullopt;
}

std::string new_job_id() {
  std::array<unsigned char, 16> bytes{};
  platform::Env::get().random_bytes(bytes.data(), bytes.size());
  // Keeps the low four bits and sets the high ones to 4: 0xAB becomes 0x4B, so the third group of
  // the text starts with 4.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits and sets the top two to binary 10: 0xFF becomes 0xBF, so the fourth
  // group starts with 8, 9, a or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters
    // with the dashes.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    out += hex;
  }
  return out;
}

std::string rule_repr(const RuleRecord& rule) {
  std::string masks;
  for (const std::string& mask : rule.exclude_masks) {
    if (!masks.empty()) masks += ", ";
    masks += vesk::repr_text(mask);
  }
  // The masks were quoted one by one above, hence %s for them where the paths take %r.
  return vesk::format("{'source_path': %r, 'target_path': %r, 'exclude_masks': [%s]}",
                      rule.source_path, rule.target_path, masks);
}

}  // namespace fsmap
