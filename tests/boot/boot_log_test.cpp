// The boot log takes over the process's standard output and error, so each case runs in a child
// process of its own; what the child's original standard error received (the alerts' fallback)
// comes back through a pipe.
#include "boot/boot_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ChildResult {
  int status = -1;
  std::string stderr_text;  // what the child's original standard error received
};

// Runs `body` in a child whose standard error is a pipe read here; the child ends with the
// status `body` answers.
ChildResult in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  int ends[2];
  if (::pipe(ends) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], 2);
    ::close(ends[1]);
    ::_exit(body());
  }
  ::close(ends[1]);
  ChildResult result;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) {
    result.stderr_text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Waits until `path` holds `size` bytes or more (the log's thread writes it).
bool wait_for_size(const std::string& path, std::size_t size) {
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::exists(path, ec) && fs::file_size(path, ec) >= size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class BootLogTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
};

TEST_F(BootLogTest, NothingWrittenNothingCreated) {
  const std::string log = dir_ / "brenvik.log";
  ChildResult child = in_child([&] {
    boot::BootLog::install(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return boot::BootLog::active()->opened() ? 1 : 0;
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.stderr_text, "");
  EXPECT_FALSE(fs::exists(log));
}

// However much is written, and through whichever stream, one alert; everything lands in the log
// in order.
TEST_F(BootLogTest, TheFirstOutputOpensTheLogAndAlertsOnce) {
  const std::string log = dir_ / "brenvik.log";
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "line " + std::to_string(i) + "\n";
  ChildResult child = in_child([&] {
    boot::BootLog::install(log);
    std::fputs("first\n", stdout);
    std::fflush(stdout);
    if (!wait_for_size(log, 6)) return 2;
    std::fputs("second\n", stderr);
    for (int i = 0; i < 200; ++i) std::printf("line %d\n", i);
    std::fflush(nullptr);
    if (!wait_for_size(log, 13 + expected.size())) return 3;
    return boot::BootLog::active()->opened() && !boot::BootLog::active()->failed() ? 0 : 1;
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.stderr_text, "Errors occurred: See the logfile '" + log + "' for details\n");
  EXPECT_EQ(slurp(log), "first\nsecond\n" + expected);
}

// Until the first output the file may move (the settings folder, once it is known); after it,
// it stays where it was opened.
TEST_F(BootLogTest, TheFileMovesOnlyUntilItIsOpened) {
  const std::string early = dir_ / "beside.log";
  const std::string settled = dir_ / "stdout.txt";
  const std::string late = dir_ / "late.txt";
  ChildResult child = in_child([&] {
    boot::BootLog& boot_log = boot::BootLog::install(early);
    if (!boot_log.set_fname_if_unopened(settled)) return 1;
    std::fputs("hello\n", stderr);
    if (!wait_for_size(settled, 6)) return 2;
    if (boot_log.set_fname_if_unopened(late)) return 3;
    return boot_log.fname() == settled ? 0 : 4;
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_FALSE(fs::exists(early));
  EXPECT_FALSE(fs::exists(late));
  EXPECT_EQ(slurp(settled), "hello\n");
}

TEST_F(BootLogTest, ALogThatCantBeOpenedIsSaidOnceAndTheOutputDropped) {
  const std::string log = dir_ / "no-such-folder/brenvik.log";
  ChildResult child = in_child([&] {
    boot::BootLog::install(log);
    std::fputs("lost\n", stdout);
    std::fflush(stdout);
    for (int i = 0; i < 500 && !boot::BootLog::active()->opened(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fputs("lost too\n", stderr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return boot::BootLog::active()->failed() ? 0 : 1;
  });
  EXPECT_EQ(child.status, 0);
  const std::string head = "Errors occurred: The logfile '" + log + "' could not be opened:\n ";
  EXPECT_EQ(child.stderr_text.substr(0, head.size()), head);
  EXPECT_NE(child.stderr_text.find("No such file or directory"), std::string::npos)
      << child.stderr_text;
  EXPECT_EQ(child.stderr_text.find("lost"), std::string::npos) << child.stderr_text;
}

}  // namespace
