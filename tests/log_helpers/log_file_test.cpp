/*
 * Checks the log files that make_handler opens: their names, permissions, line format and
 * behaviour under several threads or a failing mkdir. Most tests write into a TempDir, through a
 * logger or by opening handlers directly, and then read the folder or file back. Time zone and
 * platform environment are process-wide state, so guard objects change them for one test and put
 * them back.
 */
#include "log_helpers/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/env.h"
#include "support/temp_dir.h"
#include "vesk/errors.h"
#include "vesk/log/log.h"

namespace log_helpers {
namespace {

using testing_support::TempDir;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UtcZone {
 public:
  // The old value is copied because setenv may invalidate the pointer getenv returned. The tzset
  // call makes the C library take up the new zone.
  UtcZone() : old_(std::getenv("TZ") ? std::getenv("TZ") : "") {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    if (old_.empty()) unsetenv("TZ"); else setenv("TZ", old_.c_str(), 1);
    tzset();
  }

 private:
  std::string old_;
};

TEST(LogFile, RunNameGroupsFilesByMonth) {
  UtcZone utc;
  // 1300000000 seconds after the epoch is 2011-03-13 07:06:40 UTC; the seconds are dropped, and
  // the month becomes the folder.
  EXPECT_EQ(run_name(1300000000.0), "2011-03/2011-03-13 @ 0706");
}

// A name already in use is never reopened: the second handler gets "-1" and the third "-2", and
// the optional last argument returns the path chosen.
TEST(LogFile, SecondRunInTheSameMinuteGetsANumber) {
  TempDir dir;
  auto first = make_handler(dir / "logs", "2011-03/2011-03-13 @ 0706");
  auto second = make_handler(dir / "logs", "2011-03/2011-03-13 @ 0706");
  std::string third_path;
  auto third = make_handler(dir / "logs", "2011-03/2011-03-13 @ 0706", &third_path);
  EXPECT_EQ(third_path, dir / "logs/2011-03/2011-03-13 @ 0706-2.txt");
  std::set<std::string> names;
  // Collected in a set because the order of a directory listing isn't fixed.
  for (const auto& name : platform::Env::get().list_dir(dir / "logs/2011-03")) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"2011-03-13 @ 0706.txt", "2011-03-13 @ 0706-1.txt",
                                          "2011-03-13 @ 0706-2.txt"}));
  struct stat st {};
  ASSERT_EQ(stat((dir / "logs/2011-03/2011-03-13 @ 0706.txt").c_str(), &st), 0);
  // Only the owner may read or write the log.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogFile, RecordsAreWholeLinesWithTracebacksBelow) {
  UtcZone utc;
  TempDir dir;
  auto root = std::make_shared<vesk::log::MultiHandler>();
  root->add(make_handler(dir.path(), "run"));
  vesk::log::Logger log("filedb", root);
  log.info("Flushed %d records", 3);
  try {
    throw vesk::IOError("disk full");
  } catch (...) {
    log.error_exc(std::current_exception(), "Flush failed");
  }
  std::string text = read_file(dir / "run.txt");
  // The leading space shows that something, the time stamp, comes before the level.
  EXPECT_NE(text.find(" INFO-filedb: Flushed 3 records\n"), std::string::npos);
  EXPECT_NE(text.find(" ERROR-filedb: Flush failed\nTraceback (most recent call last):\nIOError: disk full\n"),
            std::string::npos);
  EXPECT_EQ(text.find("[filedb]"), std::string::npos);  // no thread names in the file
}

TEST(LogFile, LinesOfConcurrentThreadsNeverInterleave) {
  TempDir dir;
  auto root = std::make_shared<vesk::log::MultiHandler>();
  root->add(make_handler(dir.path(), "run"));
  vesk::log::Logger log("worker", root);
  std::vector<std::thread> threads;
  // Long lines make a record written in several pieces likely to be split by another thread.
  const std::string payload(3000, 'x');
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log.info("%d %s", t, payload);
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(read_file(dir / "run.txt"));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // For a line shorter than the payload the start position wraps round and substr throws
    // std::out_of_range, so a torn line fails the test either way.
    ASSERT_EQ(line.substr(line.size() - payload.size()), payload) << "line " << count;
    ASSERT_NE(line.find(" INFO-worker: "), std::string::npos);
  }
  // Four threads with 200 records each; a lost or broken line would change the count.
  EXPECT_EQ(count, 800);
}

TEST(LogFile, UnwritableFolderIsAnError) {
  // Permission bits don't stop root, so the refusal comes from the platform seam.
  struct NoMkdir : platform::EnvWrapper {
    NoMkdir() : EnvWrapper(platform::posix_env()) {}
    // Creating the missing "logs" folder ends here, and the EACCES must reach the caller as the
    // code of the IOError, with the system's text in its message.
    void mkdir(const std::string& path, int) override { platform::raise_os_error(path, EACCES); }
  } env;
  platform::ScopedEnv scoped(env);
  TempDir dir;
  try {
    make_handler(dir / "logs", "2011-03/run");
    FAIL() << "a folder that can't be made must fail";
  } catch (const vesk::IOError& e) {
    EXPECT_EQ(e.code(), EACCES);
    EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos);
  }
}

}  // namespace
}  // namespace log_helpers
