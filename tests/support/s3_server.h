// A real local S3 server for tests: the patched server installed under tools/s3server by
// scripts/setup, started on a free loopback port with a fresh data folder and stopped again
// (tests only).
//
// Use S3Server directly for one server per object, or derive a fixture from S3ServerTest to share
// one server among all tests of a suite (starting one takes about 0.3–0.9 s).
//
// Contract:
// - The constructor returns once the server answers on host():port(); otherwise it throws
//   std::runtime_error with the reason and the server's output. A missing node or a missing or
//   outdated install (one made from an older lock file or patch) is such a failure, never a
//   skip: scripts/setup installs both.
// - Requests without an Authorization header get full access (the server cannot refuse them).
//   Signed requests are checked against the built-in key pair and the extra one (unless
//   strict_signatures is off).
// - The object owns the server process: stop() or the destructor ends it (SIGTERM, then SIGKILL
//   after stop_timeout) and reaps it. If the thread that started it ends without that (a crash,
//   an _exit), the kernel sends the server SIGTERM, so no server outlives its test process.
//   Start and stop it from one long-lived thread, as GoogleTest's test bodies and
//   SetUpTestSuite() are.
// - Not safe for concurrent use; the accessors may be read from any thread while nobody calls
//   stop() or running().
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#ifndef BRENVIK_SOURCE_DIR
#error "BRENVIK_SOURCE_DIR must name the source tree (set for every test executable)"
#endif

extern char** environ;

namespace testing_support {

struct S3Keys {
  std::string access_key;
  std::string secret_key;
};

struct S3ServerOptions {
  // Off: a signature that does not match is accepted (a malformed or unknown key still is not).
  bool strict_signatures = true;
  // Holds package-lock.json, run-server.js and the installed node_modules.
  std::string install_dir = BRENVIK_SOURCE_DIR "/tools/s3server";
  std::chrono::milliseconds start_timeout{15000};
  std::chrono::milliseconds stop_timeout{5000};
  // Registered with the server besides the built-in pair. The secret holds '/' and '+' as real
  // secrets do, so signers are exercised with characters that need care.
  S3Keys extra_keys{"BRENVIKTESTKEY000001", "brenvik/test+secret/0123456789abcdefghij"};
};

namespace s3_server_detail {

// Answers whether the install is complete and made from the current recipe.
inline constexpr const char* kInstallCheck = "s3server";
inline constexpr auto kInstallCheckTimeout = std::chrono::seconds(10);
inline constexpr const char* kHost = "127.0.0.1";
// A lost race for a free port shows as EADDRINUSE; that many ports are tried.
inline constexpr int kPortAttempts = 5;
inline constexpr auto kPollInterval = std::chrono::milliseconds(20);

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

inline std::runtime_error failure(const std::string& what) {
  return std::runtime_error("S3 test server: " + what);
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The first executable `name` on PATH, or "" when there is none.
inline std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// A loopback port that was free a moment ago: the kernel's choice for a bind to port 0. Another
// process may take it before the server binds it; the caller retries then.
inline int free_loopback_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) throw failure("socket() failed, errno " + std::to_string(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw failure("no free loopback port, errno " + std::to_string(errno));
  }
  return ntohs(addr.sin_port);
}

// True when something accepts TCP connections on 127.0.0.1:port.
inline bool port_accepts(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Owns one child process: ends and reaps it at the latest in the destructor.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { terminate(std::chrono::seconds(5)); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs `argv` (argv[0] an absolute path) with `env`, stdin from /dev/null and stdout and
  // stderr appended to `log_path`. The child gets SIGTERM when the calling thread ends.
  void spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& log_path) {
    terminate(std::chrono::seconds(5));
    // Everything the child needs is prepared here: between fork and exec only
    // async-signal-safe calls are allowed.
    std::vector<char*> argv_ptrs = c_strings(argv);
    std::vector<char*> env_ptrs = c_strings(env);
    UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (log.get() < 0 || null_in.get() < 0) throw failure("cannot open " + log_path);
    static constexpr char kExecFailed[] = "exec of the server failed\n";
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw failure("fork() failed, errno " + std::to_string(errno));
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);  // the parent died before prctl took effect
      ::dup2(null_in.get(), 0);
      ::dup2(log.get(), 1);
      ::dup2(log.get(), 2);
      ::close_range(3, ~0U, 0);  // no descriptor of the test process leaks into the server
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGTERM, SIG_DFL);
      ::execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
      [[maybe_unused]] auto ignored = ::write(2, kExecFailed, sizeof kExecFailed - 1);
      ::_exit(127);
    }
    pid_ = pid;
  }

  pid_t pid() const { return pid_; }

  // Reaps the child if it has ended; returns true while it runs.
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = status;
      return false;
    }
    return true;
  }

  // The wait status of the reaped child (meaningful once running() returned false).
  int status() const { return status_; }

  // SIGTERM, then SIGKILL once `grace` has passed; returns when the child is reaped.
  void terminate(std::chrono::milliseconds grace) {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  static std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
  }

  pid_t pid_ = -1;
  int status_ = 0;
};

inline std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended (wait status " + std::to_string(status) + ")";
}

}  // namespace s3_server_detail

class S3Server {
 public:
  explicit S3Server(S3ServerOptions options = {}) : options_(std::move(options)) { start(); }
  ~S3Server() { stop(); }
  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string endpoint() const { return "http://" + host_ + ":" + std::to_string(port_); }
  static S3Keys builtin_keys() { return {"S3RVER", "S3RVER"}; }
  const S3Keys& extra_keys() const { return options_.extra_keys; }
  // Where the server keeps buckets and objects; removed with the object.
  std::string data_dir() const { return dir_ / "data"; }
  // Everything the server wrote to stdout and stderr so far.
  std::string log() const { return s3_server_detail::read_text(log_path()); }
  pid_t pid() const { return child_.pid(); }

  // False once the server has ended, by stop() or on its own (then log() tells why).
  bool running() { return child_.running(); }

  // Ends and reaps the server; the port is free afterwards. Idempotent.
  void stop() { child_.terminate(options_.stop_timeout); }

 private:
  std::string log_path() const { return dir_ / "server.log"; }

  void start() {
    namespace fs = std::filesystem;
    using namespace s3_server_detail;
    const std::string node = find_on_path("node");
    if (node.empty()) throw failure("node is not on PATH (scripts/setup installs it)");
    const std::string runner = options_.install_dir + "/run-server.js";
    check_install();
    for (int attempt = 1; attempt <= kPortAttempts; ++attempt) {
      port_ = free_loopback_port();
      fs::remove_all(data_dir());
      child_.spawn(command(node, runner), environment(), log_path());
      if (wait_until_ready()) return;
      if (log().find("EADDRINUSE") == std::string::npos) {
        throw failure("the server on port " + std::to_string(port_) + " " +
                      describe_status(child_.status()) + "; its output:\n" + log());
      }
    }
    throw failure("lost the race for a free port " + std::to_string(kPortAttempts) +
                  " times; last output:\n" + log());
  }

  // `s3server check`: throws unless the install is there and made from the current recipe.
  void check_install() {
    using namespace s3_server_detail;
    const std::string script = options_.install_dir + "/" + kInstallCheck;
    const std::string check_log = dir_ / "check.log";
    ChildProcess check;
    check.spawn({script, "check"}, environment(), check_log);
    const auto deadline = std::chrono::steady_clock::now() + kInstallCheckTimeout;
    while (check.running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kPollInterval);
    }
    check.terminate(options_.stop_timeout);
    if (!WIFEXITED(check.status()) || WEXITSTATUS(check.status()) != 0) {
      throw failure("not installed, or outdated, in " + options_.install_dir +
                    " (run scripts/setup): " + read_text(check_log));
    }
  }

  std::vector<std::string> command(const std::string& node, const std::string& runner) const {
    // --openssl-legacy-provider: the server encrypts listing continuation tokens with DES.
    // Not silent: each request it served is a line of log(), which tests may count.
    std::vector<std::string> argv = {node,   "--openssl-legacy-provider",
                                     runner, "-d",
                                     data_dir(), "-a",
                                     host_,  "-p",
                                     std::to_string(port_), "--service-endpoint",
                                     "localhost"};
    if (!options_.strict_signatures) argv.push_back("--allow-mismatched-signatures");
    return argv;
  }

  // This process's environment with the extra key pair for run-server.js.
  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("S3_ACCESS_KEY=", 0) == 0 || entry.rfind("S3_SECRET_KEY=", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back("S3_ACCESS_KEY=" + options_.extra_keys.access_key);
    env.push_back("S3_SECRET_KEY=" + options_.extra_keys.secret_key);
    return env;
  }

  // True once the server says it listens on port_ and the port accepts; false when it ended
  // before. Throws after start_timeout (the server is stopped then). The ready line matters: a
  // port that accepts could belong to a process that won the race for it.
  bool wait_until_ready() {
    using namespace s3_server_detail;
    const std::string ready_line =
        "s3server ready on " + host_ + ":" + std::to_string(port_) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
    for (;;) {
      if (!child_.running()) return false;
      if (log().find(ready_line) != std::string::npos && port_accepts(port_)) return true;
      if (std::chrono::steady_clock::now() >= deadline) {
        child_.terminate(options_.stop_timeout);
        throw failure("no answer on port " + std::to_string(port_) + " within " +
                      std::to_string(options_.start_timeout.count()) + " ms; its output:\n" +
                      log());
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  S3ServerOptions options_;
  TempDir temp_;  // declared before child_: removed only after the server has ended
  std::filesystem::path dir_ = temp_.path();
  std::string host_ = s3_server_detail::kHost;
  int port_ = 0;
  s3_server_detail::ChildProcess child_;
};

// One server shared by all tests of a suite: started in SetUpTestSuite(), stopped in
// TearDownTestSuite(). Tests share its buckets, so each test uses bucket names of its own.
// A derived fixture that overrides SetUp() or the suite hooks calls these first. If the server
// did not start (or has died), every test of the suite fails in SetUp() with the reason.
class S3ServerTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    start_error() = {};
    try {
      shared() = std::make_unique<S3Server>();
    } catch (const std::exception& e) {
      start_error() = e.what();
    }
  }
  static void TearDownTestSuite() { shared().reset(); }

 protected:
  void SetUp() override {
    if (!shared()) FAIL() << start_error();
    if (!shared()->running()) {
      FAIL() << "the shared S3 test server has ended; its output:\n" << shared()->log();
    }
  }

  static S3Server& server() { return *shared(); }

 private:
  static std::unique_ptr<S3Server>& shared() {
    static std::unique_ptr<S3Server> server;
    return server;
  }
  static std::string& start_error() {
    static std::string error;
    return error;
  }
};

}  // namespace testing_support
