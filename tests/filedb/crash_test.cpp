// A process killed in the middle of a stream of record changes leaves a database that SQLite
// finds intact and that holds exactly what the flushes before the kill wrote: a prefix of the
// changes, losing at most those since the last flush.
//
// The writer is this test program itself, started again with only the disabled writer test
// selected (fork, then exec at once: nothing else runs in the forked copy of a threaded process).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "filedb_test_support.h"

extern char** environ;

namespace filedb::testing {
namespace {

constexpr const char* kDbVar = "BRENVIK_FILEDB_CRASH_DB";
constexpr const char* kTargetVar = "BRENVIK_FILEDB_CRASH_TARGET";
constexpr int kAckFd = 100;  // where the writer reports its flushes
constexpr int kBatch = 10;   // operations per flush
constexpr int kMaxOps = 200000;
constexpr int kFolderSize = 50;

// One step of the stream: a new file, and on some steps an update and a removal of older files.
struct Change {
  enum Kind { kCreate, kUpdate, kRemove } kind;
  std::string folder;
  std::string name;
  std::int64_t size = 0;
  std::optional<std::string> hash;
};

std::string folder_of(int i) {
  return "d" + std::to_string(i / kFolderSize);
}

std::vector<Change> changes_at(int i) {
  std::vector<Change> out{
      {Change::kCreate, folder_of(i), "f" + std::to_string(i), i, sha1(std::to_string(i))}};
  if (i % 3 == 2) {
    out.push_back({Change::kUpdate, folder_of(i - 1), "f" + std::to_string(i - 1), i * 1000, {}});
  }
  if (i % 7 == 6) {
    out.push_back({Change::kRemove, folder_of(i - 3), "f" + std::to_string(i - 3), 0, {}});
  }
  return out;
}

void apply(DbFolder& target, const Change& change) {
  DbFolderPtr folder = target.mkdir(change.folder, true);
  if (change.kind == Change::kCreate) {
    folder->create_file(change.name)->change(change.size, change.hash);
    return;
  }
  auto file = std::static_pointer_cast<DbFile>(folder->child(change.name));
  if (change.kind == Change::kUpdate) {
    file->change(change.size, change.hash);
  } else {
    file->remove();
  }
}

// What the database must hold for `target` after the first `ops` steps.
struct Model {
  std::set<std::string> folders;
  std::set<std::string> files;
};

Model model_after(const std::string& target, int ops) {
  std::map<std::string, std::string> files;  // path -> "size hash"
  Model model{{"/" + target + "/"}, {}};
  for (int i = 0; i < ops; ++i) {
    for (const Change& c : changes_at(i)) {
      const std::string folder = "/" + target + "/" + c.folder + "/";
      model.folders.insert(folder);
      if (c.kind == Change::kRemove) {
        files.erase(folder + c.name);
      } else {
        files[folder + c.name] = std::to_string(c.size) + " " +
                                 (c.hash ? vesk::crypto::to_hex(*c.hash) : std::string("NULL"));
      }
    }
  }
  for (const auto& [path, values] : files) model.files.insert(path + " " + values);
  return model;
}

// The writer: applies the stream, flushing after every batch and reporting the count of steps
// flushed on kAckFd, until it is killed (or kMaxOps, so it can't run for ever).
TEST(FileDbCrashWriter, DISABLED_WriteUntilKilled) {
  const char* db_path = std::getenv(kDbVar);
  const char* target_name = std::getenv(kTargetVar);
  if (!db_path || !target_name) GTEST_SKIP() << "started by FileDbCrash only";
  FileDbOptions options;
  options.flush_interval = 1e9;  // only the flushes asked for below
  DbFolderPtr target = get_filedb(create_fdb_engine(db_path), target_name, options);
  for (int i = 0; i < kMaxOps; ++i) {
    for (const Change& c : changes_at(i)) apply(*target, c);
    if ((i + 1) % kBatch != 0) continue;
    target->db().save();
    ASSERT_TRUE(target->db().drain(kWait));
    const std::string line = std::to_string(i + 1) + "\n";
    ASSERT_EQ(::write(kAckFd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
}

// Starts the writer for `target` on `db_path`; returns its pid and the read end of its reports.
std::pair<pid_t, int> start_writer(const std::string& db_path, const std::string& target,
                                   const std::string& log_path) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kDbVar) + "=" + db_path);
  env.push_back(std::string(kTargetVar) + "=" + target);
  std::vector<std::string> args = {"/proc/self/exe",
                                   "--gtest_filter=FileDbCrashWriter.DISABLED_WriteUntilKilled",
                                   "--gtest_also_run_disabled_tests"};
  // Everything the child needs is made before fork: it may only make async-signal-safe calls.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(fds[1], kAckFd);
    ::fcntl(kAckFd, F_SETFD, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ::close(log_fd);
  if (pid < 0) throw std::runtime_error("fork failed");
  return {pid, fds[0]};
}

// The writer's reports of flushed steps, read as they arrive.
class Acks {
 public:
  explicit Acks(int fd) : fd_(fd) {}
  ~Acks() { ::close(fd_); }
  Acks(const Acks&) = delete;
  Acks& operator=(const Acks&) = delete;

  // The count of the last flush reported.
  int last() const { return last_; }
  // Reads reports until one says at least `wanted` steps (true), or the writer closed its end,
  // or `seconds` passed (false). With wanted = INT_MAX: reads to the end.
  bool read_until(int wanted, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (last_ < wanted) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      pending_.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending_.find('\n')) != std::string::npos; pending_.erase(0, nl + 1)) {
        last_ = std::stoi(pending_.substr(0, nl));
      }
    }
    return true;
  }

 private:
  int fd_;
  std::string pending_;
  int last_ = 0;
};

std::string integrity_of(const std::string& db_path) {
  sqlite::Connection conn(db_path);
  sqlite::Statement check(conn, "PRAGMA integrity_check");
  std::string out;
  while (check.step()) out += check.column_text(0);
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FileDbCrash : public DbFileFixture {};

TEST_F(FileDbCrash, AKilledWriterLeavesAnIntactPrefixOfItsChanges) {
  // Several writers in turn on one file: each later one opens a database whose last writer was
  // killed, possibly in the middle of a transaction.
  struct Run {
    std::string target;
    int kill_after;  // flushed steps
    int delay_ms;    // then some more time, to land elsewhere in the stream
    int acked = 0;   // the last flush the writer reported before it died
  };
  std::vector<Run> runs = {{"S3:crash-1", 50, 0},
                           {"S3:crash-2", 150, 3},
                           {"S3:crash-3", 100, 17},
                           {"S3:crash-4", 30, 45}};
  for (Run& run : runs) {
    SCOPED_TRACE(run.target);
    const std::string log_path = dir_ / (run.target.substr(3) + ".log");
    auto [pid, fd] = start_writer(db_path(), run.target, log_path);
    Acks acks(fd);
    const bool started = acks.read_until(run.kill_after, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(run.delay_ms));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    acks.read_until(INT_MAX, 10);  // what it reported up to its death
    run.acked = acks.last();
    ASSERT_TRUE(started) << "the writer's output:\n" << read_file(log_path);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed mid-stream";
    ASSERT_EQ(integrity_of(db_path()), "ok");
  }

  const Snapshot saved = read_snapshot(db_path());
  for (const Run& run : runs) {
    SCOPED_TRACE(run.target);
    std::set<std::string> folders, files;
    const std::string top = "/" + run.target + "/";
    for (const std::string& f : saved.folders) {
      if (f.starts_with(top)) folders.insert(f);
    }
    for (const std::string& f : saved.files) {
      if (f.starts_with(top)) files.insert(f);
    }
    // Only whole flushes are there: the last one reported, or the one after it when the kill
    // came between its commit and its report.
    bool matched = false;
    for (int ops : {run.acked, run.acked + kBatch}) {
      const Model model = model_after(run.target, ops);
      matched = matched || (model.files == files && model.folders == folders);
    }
    EXPECT_TRUE(matched) << files.size() << " files after " << run.acked << " flushed steps";
  }
}

}  // namespace
}  // namespace filedb::testing
