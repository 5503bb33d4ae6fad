// Helpers of the file-database tests: a database file in a fresh folder, a collector of the SQL a
// file database runs, a monotonic clock the test moves, a reader of what the file holds (through
// a connection of its own), and Python's sqlite3 module as an independent reader and writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "filedb/api2.h"
#include "filedb/database.h"
#include "platform/env.h"
#include "support/temp_dir.h"
#include "vesk/crypto/hash.h"

namespace filedb::testing {

// Bound of every wait in these tests: a failure, never a hang.
inline constexpr double kWait = 20;

// The statements a file database ran, in order (collected on its thread, read on the test's).
class SqlLog {
 public:
  std::function<void(const std::string&)> hook() {
    return [this](const std::string& sql) {
      std::lock_guard lock(mutex_);
      statements_.push_back(sql);
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(statements_, {});
  }
  // The statements that change rows (INSERT, UPDATE, DELETE), in order.
  std::vector<std::string> take_writes() {
    std::vector<std::string> writes;
    for (std::string& sql : take()) {
      if (sql.starts_with("INSERT") || sql.starts_with("UPDATE") || sql.starts_with("DELETE")) {
        writes.push_back(std::move(sql));
      }
    }
    return writes;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> statements_;
};

inline FileDbOptions with_trace(SqlLog& sql) {
  FileDbOptions options;
  options.sql_trace = sql.hook();
  return options;
}

// A monotonic clock that stands still until the test moves it (installed for the scope).
class ManualClock : public platform::EnvWrapper {
 public:
  ManualClock() : EnvWrapper(platform::Env::get()), scoped_(*this) {}
  double monotonic() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ += seconds;
  }

 private:
  std::mutex mutex_;
  double now_ = 1000;
  platform::ScopedEnv scoped_;
};

// What the file holds, read through a separate connection: folders as paths ("/S3:b/a/"), files
// as "path size hash" with the hash in hex or "NULL".
struct Snapshot {
  std::set<std::string> folders;
  std::set<std::string> files;
  std::map<std::string, std::int64_t> ids;  // path -> row id
};

inline Snapshot read_snapshot(const std::string& path) {
  sqlite::Connection conn(path);
  std::map<std::int64_t, std::pair<std::optional<std::int64_t>, std::string>> rows;
  {
    sqlite::Statement select(conn, "SELECT id, parent_id, name FROM folder");
    while (select.step()) {
      std::optional<std::int64_t> parent;
      if (!select.is_null(1)) parent = select.column_int(1);
      rows[select.column_int(0)] = {parent, select.column_text(2)};
    }
  }
  std::function<std::string(std::int64_t)> folder_path = [&](std::int64_t id) -> std::string {
    auto it = rows.find(id);
    if (it == rows.end()) return "<missing " + std::to_string(id) + ">/";
    std::string up = it->second.first ? folder_path(*it->second.first) : "/";
    return up + it->second.second + "/";
  };
  Snapshot snapshot;
  for (const auto& [id, row] : rows) {
    snapshot.folders.insert(folder_path(id));
    snapshot.ids[folder_path(id)] = id;
  }
  sqlite::Statement files(conn, "SELECT id, folder_id, name, size, legacy_hash FROM file");
  while (files.step()) {
    std::string file_path = folder_path(files.column_int(1)) + files.column_text(2);
    auto hash = files.column_blob(4);
    snapshot.files.insert(file_path + " " + std::to_string(files.column_int(3)) + " " +
                          (hash ? vesk::crypto::to_hex(*hash) : "NULL"));
    snapshot.ids[file_path] = files.column_int(0);
  }
  return snapshot;
}

// Runs the Python oracle; its standard output, or a test failure.
inline std::string run_oracle(const std::string& command, const std::string& db_path) {
  const std::string line = std::string("/usr/bin/python3 ") + BRENVIK_SOURCE_DIR +
                           "/tests/filedb/filedb_oracle.py " + command + " '" + db_path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(line.c_str(), "r"), &pclose);
  if (!pipe) {
    ADD_FAILURE() << "can't run " << line;
    return {};
  }
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  const int status = pclose(pipe.release());
  EXPECT_EQ(status, 0) << line;
  return out;
}

// A database file in a fresh folder, with the engine over it.
class DbFileFixture : public ::testing::Test {
 protected:
  std::string db_path() const { return dir_ / "filedb.db"; }
  const std::shared_ptr<const Engine>& engine() {
    if (!engine_) engine_ = create_fdb_engine(db_path());
    return engine_;
  }
  FileDbOptions traced() { return with_trace(sql_); }
  // Saves and waits for the database thread.
  static void flush(const DbItemPtr& item) {
    item->db().save();
    ASSERT_TRUE(item->db().drain(kWait));
  }
  static DbFilePtr file(const DbItemPtr& item) { return std::static_pointer_cast<DbFile>(item); }
  static DbFolderPtr folder(const DbItemPtr& item) {
    return std::static_pointer_cast<DbFolder>(item);
  }

  testing_support::TempDir dir_;
  std::shared_ptr<const Engine> engine_;
  SqlLog sql_;
};

inline std::string sha1(std::string_view data) {
  return vesk::crypto::sha1(data);
}

}  // namespace filedb::testing
