/*
 * Runs a real backup against a local S3 server and reads back what it did. SetUp() readies the
 * services, a new bucket and its file database, and the other fixture methods build on these. A
 * run wraps them in a fresh target stack, waits for the transfer to end, then turns the captured
 * log messages and request lines into a RunReport. Results can be checked from three sides: the
 * bucket, the database records and the local disk. The records outlive a run, so a later run in
 * the same test sees what an earlier one recorded.
 */
#include "backup_fixture.h"

#include <utility>

#include "planning/transfer.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3fs/s3fs.h"
#include "vesk/fs/disk_posix.h"
#include "vesk/fs/fileref.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "vesk/log/level.h"

namespace backup_logic::testing {

namespace {

namespace fs = std::filesystem;
namespace s3 = vesk::aws::s3;

// A bucket name of the running test that no other test of the process uses.
std::string bucket_name() {
  // The number keeps names apart when two suites share a test name or when the cut at 60
  // characters removes the difference.
  static std::atomic<int> counter{0};
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "bk-" + std::to_string(++counter) + "-";
  for (char c : std::string(info->name())) {
    // S3 allows at most 63 characters, in lower case.
    if (name.size() >= 60) break;
    name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
  }
  while (name.back() == '-') name.pop_back();
  return name;
}

planning::TransferResult finish(const std::shared_ptr<planning::Transfer>& transfer) {
  std::optional<planning::TransferResult> result = transfer->wait(kWait);
  // join() is tried after wait() has given a result, and each has its own bound, so a stuck
  // transfer can take up to twice kWait to throw.
  if (!result || !transfer->join(kWait)) throw std::runtime_error("the transfer did not end");
  return *result;
}

// The text behind the first `marker`, or an empty string when it doesn't occur.
std::string after(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

}  // namespace

// ---- RunReport ----

std::vector<std::string> RunReport::copies() const {
  std::vector<std::string> out;
  for (const std::string& line : plan_log) {
    if (line.starts_with("[") && line.find("] Will copy file: ") != std::string::npos) {
      // "[changed size] Will copy file: /PC1/src/a.txt" becomes "changed size /PC1/src/a.txt": the
      // bracket closes at index 13, so 12 characters are taken from index 1.
      out.push_back(line.substr(1, line.find(']') - 1) + " " + after(line, "Will copy file: "));
    }
  }
  return out;
}

std::vector<std::string> RunReport::deletions() const {
  std::vector<std::string> out;
  for (const std::string& line : plan_log) {
    if (line.starts_with("Will delete ")) out.push_back(after(line, "Will delete "));
  }
  return out;
}

// Compares whole messages; a part of one doesn't match.
bool RunReport::logged(const std::string& message) const {
  for (const std::string& line : plan_log) {
    if (line == message) return true;
  }
  return false;
}

int RunReport::puts() const {
  int n = 0;
  // Counts each PUT whatever its key, so uploads of file content aren't told apart from other
  // writes.
  for (const std::string& line : requests) n += line.starts_with("PUT ");
  return n;
}

// ---- BackupTest ----

void BackupTest::SetUp() {
  S3ServerTest::SetUp();
  // A fatal failure in the base SetUp() returns from that function alone, so it has to be checked
  // here before the server is used.
  if (HasFatalFailure()) return;
  vesk::context::State& state = *scope_.state();
  vesk::aws::AwsCredentials::activate_in(state, server().extra_keys().access_key,
                                         server().extra_keys().secret_key);
  s3::S3Auth::activate_in(state);
  vesk::report::Report::activate_in(state);
  vesk::passwords::Passwords::activate_in(state)->remember(kPassword);
  vesk::aws::S3Endpoint endpoint;
  endpoint.host = server().host();
  endpoint.scheme = "http";
  endpoint.port = server().port();
  endpoint.path_style = true;
  endpoint.signature = vesk::aws::SignatureVersion::kV4;
  s3::S3::activate_in(state, false, endpoint);
  fs::create_directories(local_ + "/src");
  // create() is given no state or endpoint, so the activations above come first.
  bucket_ = &s3::Bucket::create(bucket_name());
  engine_ = filedb::create_fdb_engine(dir_ / "filedb.db");
  records_ = filedb::get_filedb(engine_, "S3:" + bucket_->name());
}

void BackupTest::make_local(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (path.ends_with("/")) {
      fs::create_directories(local(path));
    } else {
      // The content is the bare file name, so "src/a.txt" and "src/sub/a.txt" hold the same bytes.
      write_local(path, fs::path(path).filename().string());
    }
  }
}

void BackupTest::write_local(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(local(path)).parent_path());
  std::ofstream out(local(path), std::ios::binary | std::ios::trunc);
  out << content;
  // Streams don't throw by default; this one check catches a failed open as well as a failed
  // write.
  if (!out.flush()) throw std::runtime_error("cannot write " + local(path));
}

// A missing file reads as an empty string, not as an error.
std::string BackupTest::read_local(const std::string& path) const {
  std::ifstream in(local(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BackupTest::remove_local(const std::string& path) {
  fs::remove_all(local(path));
}

void BackupTest::set_mtime(const std::string& path, std::int64_t seconds) {
  // The epoch of the file clock differs between standard libraries, hence the conversion from
  // system time.
  fs::last_write_time(local(path), fs::file_time_type::clock::from_sys(
                                       std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

fsmap::JobRecord BackupTest::job(bool propagate_deletes) const {
  fsmap::JobRecord record;
  record.name = "Docs";
  record.propagate_deletes = propagate_deletes;
  record.include_folders = {rule("src/", "/PC1/src")};
  fsmap::lift_deletion_limit(record);
  return record;
}

filedb::TargetStack BackupTest::target() {
  return filedb::make_target_stack(*bucket_, codec_, records_);
}

RunReport BackupTest::run(const fsmap::JobRecord& job, ConfirmDeletions confirm) {
  testing_support::LogCapture capture;
  // The log is shared by the whole process; clearing it drops the requests of SetUp() and of
  // earlier runs.
  RequestLog::get().clear();
  auto action = RunBackupAction::create(job, target());
  action->set_confirm_deletions(std::move(confirm));
  RunReport report;
  // Returns after the transfer has ended, so the requests and records read below are complete.
  report.result = finish(action->run(std::make_shared<QuietFrontEnd>()));
  report.skipped = static_cast<int>(report.result.skipped);
  report.requests = RequestLog::get().lines();
  for (const testing_support::CapturedRecord& record : capture.records()) {
    if (record.logger == "plan_backup") report.plan_log.push_back(record.message);
    if (record.logger == "planning" && record.level >= vesk::log::WARNING) {
      report.planning_log.push_back(record.message);
    }
  }
  return report;
}

std::set<std::string> BackupTest::stored_keys() {
  std::set<std::string> keys;
  for (const s3::Object& object : bucket_->list_objects().objects) {
    if (!object.key().ends_with("/")) keys.insert(object.key());
  }
  return keys;
}

std::string BackupTest::stored_content(const std::string& path) {
  // Goes past the file database but uses the same codec as the runs. The view stays in a local
  // variable because items don't keep their file system alive.
  auto view = vesk::aws::s3fs::S3Filesystem::create(*bucket_, codec_);
  return view->lookup(path)->open_read()->read();
}

void BackupTest::store_directly(const std::string& path, const std::string& content) {
  auto view = vesk::aws::s3fs::S3Filesystem::create(*bucket_, codec_);
  vesk::iterstreams::BytesStream stream(content);
  view->write_from_stream(path, stream);
}

filedb::DbFilePtr BackupTest::record(const std::string& path) {
  filedb::DbFolderPtr folder = records_;
  std::vector<std::string> segments = vesk::fs::localfs()->split_path(path);
  for (size_t i = 0; folder && i + 1 < segments.size(); ++i) {
    // A missing folder, or a file where a folder is expected, turns `folder` null and ends the
    // walk; the result is then null, as it is when the last segment names a folder.
    folder = std::dynamic_pointer_cast<filedb::DbFolder>(folder->find(segments[i]));
  }
  return folder ? std::dynamic_pointer_cast<filedb::DbFile>(folder->find(segments.back()))
                : nullptr;
}

void BackupTest::restore(const std::string& path, const std::string& dest) {
  planning::TransferResult result = restore_result(path, dest);
  // Ends this function alone; a caller that must stop too has to check HasFatalFailure().
  ASSERT_EQ(result.outcome, planning::TransferOutcome::kSucceeded) << result.status;
}

planning::TransferResult BackupTest::restore_result(const std::string& path,
                                                    const std::string& dest) {
  fs::create_directories(local(dest));
  vesk::fs::FsPtr from = target().fs;  // items don't keep their file system alive
  vesk::fs::ItemPtr source = from->lookup(path);
  vesk::fs::FileRef into(vesk::fs::localfs(), local(dest));
  // The callback holds its own copies, so the file system lives as long as the plan step that uses
  // `source`.
  return finish(planning::run_transfer(
      std::make_shared<QuietFrontEnd>(), "Restore",
      [from, source, into](planning::Plan& plan) { plan.copy(source, into); }));
}

std::map<std::string, std::string> disk_tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      // The trailing slash tells an empty folder ("sub/") from an empty file ("sub"), as both map
      // to an empty string.
      out[relative + "/"] = "";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      out[relative] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

}  // namespace backup_logic::testing
