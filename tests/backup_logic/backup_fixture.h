// Backup runs end to end against the local S3 server (tests only): a local tree in a fresh folder,
// the real target stack (listing cache over hashing layer over the bucket's view) with a real file
// database, one bucket per test, and runs through the transfer machinery.
//
// Local paths in a test are relative to the fresh folder's "local/" ("src/a.txt"; "src/sub/" is a
// folder). The default job backs up "src/" to /PC1/src. Retry waits are never slept; opens of
// chosen local paths are refused as a file without read permission would be (root ignores
// permissions, so the refusal comes through the platform seam); requests sent to the server are
// counted by method through the network seam.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backup_logic/run_backup.h"
#include "filedb/api2.h"
#include "filedb/database.h"
#include "filedb/target_stack.h"
#include "platform/env.h"
#include "platform/net.h"
#include "support/log_capture.h"
#include "support/s3_server.h"
#include "support/temp_dir.h"
#include "vesk/aws/credentials.h"
#include "vesk/aws/s3/service.h"
#include "vesk/aws/s3fs/codecs.h"
#include "vesk/context/state.h"
#include "vesk/fs/base.h"
#include "vesk/immortal.h"
#include "vesk/log/handlers.h"
#include "vesk/log/level.h"
#include "vesk/passwords/passwords.h"
#include "vesk/report/report.h"

namespace backup_logic::testing {

// Bound of every wait: a broken run fails the test instead of hanging it.
inline constexpr double kWait = 60;
inline constexpr const char* kPassword = "correct horse battery staple";

// Retry waits return at once; opening a refused file or listing a refused folder (its path ending
// with "/") fails with EACCES; `on_open` (set before the run) sees every path opened, and
// take_opens() counts them. The wall clock runs `clock_ahead` seconds ahead: files written just
// now look as if their times had long settled (filedb/file_stat.h).
class TestEnv : public platform::EnvWrapper {
 public:
  TestEnv() : EnvWrapper(platform::Env::get()), scoped_(*this) {}
  void sleep(double) override {}
  double now() override { return target().now() + clock_ahead.load(); }
  std::unique_ptr<platform::File> open(const std::string& path,
                                       const platform::OpenOptions& options) override {
    if (on_open) on_open(path);
    {
      std::lock_guard lock(mutex_);
      if (refused_.contains(path)) platform::raise_os_error(path, EACCES);
      ++opens_[path];
    }
    return target().open(path, options);
  }
  // How often each path was opened since the last call.
  std::map<std::string, int> take_opens() {
    std::lock_guard lock(mutex_);
    return std::exchange(opens_, {});
  }
  std::atomic<double> clock_ahead{0};
  std::vector<std::string> list_dir(const std::string& path) override {
    {
      std::lock_guard lock(mutex_);
      if (refused_.contains(path)) platform::raise_os_error(path, EACCES);
    }
    return target().list_dir(path);
  }
  std::function<void(const std::string&)> on_open;
  void refuse(const std::string& path, bool refused = true) {
    std::lock_guard lock(mutex_);
    if (refused) {
      refused_.insert(path);
    } else {
      refused_.erase(path);
    }
  }

 private:
  std::mutex mutex_;
  std::set<std::string> refused_;
  std::map<std::string, int> opens_;
  platform::ScopedEnv scoped_;
};

// The request lines ("PUT /bucket/key HTTP/1.1") sent on every connection made while a
// RequestLog::Scope lives. Process-wide: pooled connections outlive the test that opened them.
class RequestLog {
 public:
  static RequestLog& get() { return vesk::immortal<RequestLog>(); }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int count(const std::string& method) const {
    int n = 0;
    for (const std::string& line : lines()) n += line.starts_with(method + " ");
    return n;
  }
  void note(std::string_view data) {
    for (const char* method : {"GET ", "PUT ", "POST ", "HEAD ", "DELETE "}) {
      if (!data.starts_with(method)) continue;
      std::lock_guard lock(mutex_);
      lines_.emplace_back(data.substr(0, data.find("\r\n")));
      return;
    }
  }

  class Scope : public platform::NetWrapper {
   public:
    Scope() : NetWrapper(platform::Net::get()), scoped_(*this) {}
    std::unique_ptr<platform::Socket> connect_tcp(const std::string& host, int port, double ct,
                                                  double it) override {
      return std::make_unique<Socket>(target().connect_tcp(host, port, ct, it));
    }

   private:
    platform::ScopedNet scoped_;
  };

 private:
  class Socket : public platform::SocketWrapper {
   public:
    using SocketWrapper::SocketWrapper;
    void send(std::string_view data) override {
      RequestLog::get().note(data);
      SocketWrapper::send(data);
    }
  };

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// While it lives, the console shows no debug records (the file database's are many per file).
class QuietDebugLog {
 public:
  QuietDebugLog() : level_(vesk::log::stdout_log()->min_level()) {
    vesk::log::stdout_log()->set_min_level(std::max(level_, int{vesk::log::INFO}));
  }
  ~QuietDebugLog() { vesk::log::stdout_log()->set_min_level(level_); }
  QuietDebugLog(const QuietDebugLog&) = delete;
  QuietDebugLog& operator=(const QuietDebugLog&) = delete;

 private:
  int level_;
};

class QuietFrontEnd : public planning::TransferFrontEnd {
 public:
  void start(const std::string&) override {}
  void update(const planning::ProgressSnapshot&) override {}
  void finish(const planning::TransferResult&, const planning::ProgressSnapshot&) override {}
  bool cancel_requested() override { return false; }
};

// What one run did.
struct RunReport {
  planning::TransferResult result;
  int skipped = 0;
  std::vector<std::string> plan_log;      // messages on "plan_backup", in order
  std::vector<std::string> planning_log;  // warnings of the transfer machinery
  std::vector<std::string> requests;      // request lines sent during the run

  // "reason path" of each planned upload, in order.
  std::vector<std::string> copies() const;
  // Paths of the planned deletions, in order.
  std::vector<std::string> deletions() const;
  bool logged(const std::string& message) const;
  int puts() const;
};

class BackupTest : public testing_support::S3ServerTest {
 protected:
  void SetUp() override;

  // Local files and folders ("src/a.txt" holds "a.txt" unless given; "src/sub/" is a folder).
  void make_local(const std::vector<std::string>& paths);
  void write_local(const std::string& path, const std::string& content);
  std::string read_local(const std::string& path) const;
  void remove_local(const std::string& path);
  // Sets the local file's time of last change (seconds since the epoch).
  void set_mtime(const std::string& path, std::int64_t seconds);
  std::string local(const std::string& path = "") const { return local_ + "/" + path; }

  fsmap::RuleRecord rule(const std::string& source, const std::string& target,
                         std::vector<std::string> masks = {}) const {
    return {local(source), target, std::move(masks)};
  }
  // The default job: "src/" to /PC1/src, its deletion limit lifted (the tests of the limit set
  // their own), so that a test of what a run deletes can delete most of a small tree.
  fsmap::JobRecord job(bool propagate_deletes = true) const;

  // A fresh target stack over the test's bucket and file database, as each run of the
  // application's job mode builds one.
  filedb::TargetStack target();
  // Runs the job to its end; `confirm` is asked about deletions beyond the job's limit.
  RunReport run(const fsmap::JobRecord& job, ConfirmDeletions confirm = {});

  // Keys stored in the bucket, folder markers left out.
  std::set<std::string> stored_keys();
  // The decoded content stored for a target path.
  std::string stored_content(const std::string& path);
  // Stores a file behind the file database's back (through the bucket's view alone).
  void store_directly(const std::string& path, const std::string& content);
  // The file record at a target path ("/PC1/src/a.txt"), or null.
  filedb::DbFilePtr record(const std::string& path);

  // Restores the target folder `path` into the local folder `dest` through a transfer, which
  // must succeed; restore_result() answers how it ended.
  void restore(const std::string& path, const std::string& dest);
  planning::TransferResult restore_result(const std::string& path, const std::string& dest);

  QuietDebugLog quiet_;
  TestEnv env_;
  RequestLog::Scope requests_;
  vesk::context::StateScope scope_{vesk::context::State::root()->child()};
  testing_support::TempDir dir_;
  std::string local_ = dir_ / "local";
  vesk::aws::s3fs::CodecOptions codec_;
  vesk::aws::s3::Bucket* bucket_ = nullptr;
  std::shared_ptr<const filedb::Engine> engine_;
  filedb::DbFolderPtr records_;
};

// Every file below `root` on the disk: relative path -> content (folders end with "/").
std::map<std::string, std::string> disk_tree(const std::string& root);

}  // namespace backup_logic::testing
