/*
 * Keeps the latest run of each job as one entry in a JSON object on disk. record_run and
 * forget_runs load the whole object, change one key and replace the file, so the entries of other
 * jobs are carried over; last_run only reads. A missing or unparsable file counts as holding no
 * runs.
 */
#include "scheduler/run_records.h"

#include <nlohmann/json.hpp>

#include "appstate/files.h"
#include "platform/env.h"
#include "vesk/errors.h"

namespace scheduler {

namespace {

// In the order of RunOutcome: outcome_name indexes it by enum value and last_run casts the index
// back, so a new outcome needs its name at the same position and a higher loop bound there.
constexpr const char* kOutcomeNames[] = {"succeeded", "incomplete", "failed", "cancelled"};

std::string runs_path(const std::string& folder) {
  return folder + "/" + kRunsFile;
}

// Only a missing file and JSON errors end as an empty object; another read error goes up to the
// caller, so record_run doesn't then replace a file it couldn't read.
nlohmann::json read_runs(const std::string& folder) {
  try {
    nlohmann::json runs = nlohmann::json::parse(appstate::read_file(runs_path(folder)));
    if (runs.is_object()) return runs;
  } catch (const vesk::NotFoundError&) {
  } catch (const nlohmann::json::exception&) {
  }
  return nlohmann::json::object();
}

void write_runs(const std::string& folder, const nlohmann::json& runs) {
  appstate::replace_file(runs_path(folder), runs.dump(1, '\t') + "\n", 0600);
}

}  // namespace

std::string outcome_name(RunOutcome outcome) {
  return kOutcomeNames[static_cast<int>(outcome)];
}

RunRecord run_record_of(const planning::TransferResult& result) {
  RunRecord run;
  run.time = static_cast<std::int64_t>(platform::Env::get().now());
  switch (result.outcome) {
    case planning::TransferOutcome::kSucceeded:
      run.outcome = RunOutcome::kSucceeded;
      break;
    case planning::TransferOutcome::kIncomplete:
      run.outcome = RunOutcome::kIncomplete;
      break;
    case planning::TransferOutcome::kCancelled:
      run.outcome = RunOutcome::kCancelled;
      break;
    case planning::TransferOutcome::kFailed:
      run.outcome = RunOutcome::kFailed;
      break;
  }
  return run;
}

void record_run(const std::string& settings_folder, const std::string& job_id,
                const RunRecord& run) {
  nlohmann::json runs = read_runs(settings_folder);
  runs[job_id] = {{"time", run.time}, {"outcome", outcome_name(run.outcome)}};
  write_runs(settings_folder, runs);
}

std::optional<RunRecord> last_run(const std::string& settings_folder, const std::string& job_id) {
  const nlohmann::json runs = read_runs(settings_folder);
  auto it = runs.find(job_id);
  if (it == runs.end() || !it->is_object()) return std::nullopt;
  auto time = it->find("time");
  auto outcome = it->find("outcome");
  // Checked before the typed reads below, which would throw on another JSON type.
  if (time == it->end() || !time->is_number_integer() || outcome == it->end() ||
      !outcome->is_string()) {
    return std::nullopt;
  }
  for (int i = 0; i < 4; ++i) {
    if (outcome->get<std::string>() == kOutcomeNames[i]) {
      return RunRecord{time->get<std::int64_t>(), static_cast<RunOutcome>(i)};
    }
  }
  return std::nullopt;
}

void forget_runs(const std::string& settings_folder, const std::string& job_id) {
  nlohmann::json runs = read_runs(settings_folder);
  // Writing only after a real removal leaves the disk untouched for a job without a record.
  if (runs.erase(job_id) > 0) write_runs(settings_folder, runs);
}

}  // namespace scheduler
