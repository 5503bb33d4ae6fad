// A production-grade S3 service for tests: the throw-away Ceph RADOS Gateway of tools/rgw/rgw
// (installed by scripts/setup), started on free loopback ports with a fresh data folder, with one
// S3 user, and stopped again (tests only).
//
// Contract (as S3Server's in s3_server.h):
// - The constructor returns once the gateway answers on host():port() and its user exists;
//   otherwise it throws std::runtime_error with the reason and the gateway's output. Programs
//   that are not installed are such a failure, never a skip.
// - The gateway takes 41 ports from port(): S3, the monitor, the OSD. Bases are drawn from a
//   range below the kernel's ephemeral ports and claimed with a lock file for the life of the
//   object, so two test processes running at once never pick the same one; a base whose ports are
//   taken otherwise is skipped, and a start that loses a race for one is tried on another.
// - The object owns the gateway's run process: stop() or the destructor ends it (it kills and
//   reaps its daemons first) and reaps it. If the starting thread ends without that, the kernel
//   sends the run process SIGTERM, and its daemons get SIGKILL when it ends, however it ends.
// - About 140 MB of memory, plus what is stored (it is held in RAM): keep stored data small.
// - Not safe for concurrent use.
#pragma once

#include <sys/file.h>

#include <random>

#include "support/s3_server.h"

namespace testing_support {

struct RgwServerOptions {
  std::string script = BRENVIK_SOURCE_DIR "/tools/rgw/rgw";
  // Generous: the monitor's first start on a loaded two-core machine.
  std::chrono::milliseconds start_timeout{120000};
  std::chrono::milliseconds stop_timeout{5000};
  // The S3 user's key pair; the secret holds '/' and '+' as real secrets do.
  S3Keys keys{"BRENVIKRGWKEY0000001", "brenvik/rgw+secret/0123456789abcdefghij"};
  // The key pair of read_only_keys().
  S3Keys reader_keys{"BRENVIKRGWREAD000001", "brenvik/rgw+reader/0123456789abcdefghij"};
};

namespace rgw_server_detail {

// Port bases: multiples of kPortStride in [kFirstBase, kLastBase], below the ephemeral ports
// (32768 and up) that outgoing connections take.
inline constexpr int kFirstBase = 20032;
inline constexpr int kLastBase = 32000;
inline constexpr int kPortStride = 64;
inline constexpr int kPortsUsed = 41;
inline constexpr int kBaseAttempts = 20;
inline constexpr int kStartAttempts = 3;

// True when nothing listens on any of the ports [base, base + count).
inline bool ports_free(int base, int count) {
  for (int port = base; port < base + count; ++port) {
    s3_server_detail::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  }
  return true;
}

// A claimed port base: the lock on its file is held while the object lives.
class PortClaim {
 public:
  PortClaim() = default;
  // Claims a base whose ports are free now; throws when none is found.
  static PortClaim any() {
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> slot(0, (kLastBase - kFirstBase) / kPortStride);
    for (int attempt = 0; attempt < kBaseAttempts; ++attempt) {
      const int base = kFirstBase + slot(random) * kPortStride;
      // One lock file per base, in a folder of their own; they are kept for the next run.
      const std::filesystem::path folder =
          std::filesystem::temp_directory_path() / "brenvik-rgw-ports";
      std::error_code ignored;
      std::filesystem::create_directories(folder, ignored);
      const std::string path = folder / (std::to_string(base) + ".lock");
      s3_server_detail::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
      if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
      if (!ports_free(base, kPortsUsed)) continue;
      PortClaim claim;
      claim.base_ = base;
      claim.lock_ = std::move(fd);
      return claim;
    }
    throw std::runtime_error("RADOS Gateway: no free range of " + std::to_string(kPortsUsed) +
                             " loopback ports found");
  }
  int base() const { return base_; }

 private:
  int base_ = 0;
  s3_server_detail::UniqueFd lock_;
};

}  // namespace rgw_server_detail

class RgwServer {
 public:
  explicit RgwServer(RgwServerOptions options = {}) : options_(std::move(options)) { start(); }
  ~RgwServer() { stop(); }
  RgwServer(const RgwServer&) = delete;
  RgwServer& operator=(const RgwServer&) = delete;

  const std::string& host() const { return host_; }
  int port() const { return claim_.base(); }
  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string endpoint() const { return "http://" + host_ + ":" + std::to_string(port()); }
  const S3Keys& keys() const { return options_.keys; }
  // A key pair that reads everything of keys()' user and may write nothing (a subuser with read
  // access: writes are refused with AccessDenied). Made on the first call, which takes about a
  // second; throws std::runtime_error with radosgw-admin's output when that fails.
  const S3Keys& read_only_keys() {
    if (!reader_made_) {
      const S3Keys& reader = options_.reader_keys;
      admin({"subuser", "create", "--uid", "test", "--subuser", "test:reader", "--access", "read",
             "--key-type", "s3", "--access-key", reader.access_key, "--secret-key",
             reader.secret_key});
      reader_made_ = true;
    }
    return options_.reader_keys;
  }
  // Everything the run process wrote so far (on a failed start, the daemons' last log lines).
  std::string log() const { return s3_server_detail::read_text(log_path()); }

  // False once the gateway has ended, by stop() or on its own (then log() tells why).
  bool running() { return child_.running(); }
  // Ends the gateway and reaps it; its ports are free afterwards. Idempotent.
  void stop() { child_.terminate(options_.stop_timeout); }

 private:
  std::string log_path() const { return dir_ / "rgw.log"; }
  std::string data_dir() const { return dir_ / "data"; }

  void start() {
    using namespace rgw_server_detail;
    std::string last_failure;
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
      claim_ = PortClaim::any();
      std::filesystem::remove_all(data_dir());
      child_.spawn({options_.script, "run", std::to_string(port()), data_dir()}, environment(),
                   log_path());
      if (wait_until_ready()) return;
      last_failure = "the gateway on port " + std::to_string(port()) + " " +
                     s3_server_detail::describe_status(child_.status()) + "; its output:\n" + log();
      // Programs that are missing stay missing; only a lost race for a port is worth a retry.
      if (log().find("already taken") == std::string::npos &&
          log().find("Address already in use") == std::string::npos) {
        break;
      }
    }
    throw std::runtime_error("RADOS Gateway: " + last_failure);
  }

  // Runs radosgw-admin `args` against this gateway and waits for it.
  void admin(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {options_.script, "admin", data_dir()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string output = dir_ / "admin.log";
    s3_server_detail::ChildProcess child;
    child.spawn(argv, environment(), output);
    while (child.running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!WIFEXITED(child.status()) || WEXITSTATUS(child.status()) != 0) {
      throw std::runtime_error("RADOS Gateway: radosgw-admin " + args.front() + " " +
                               s3_server_detail::describe_status(child.status()) + ": " +
                               s3_server_detail::read_text(output));
    }
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("RGW_ACCESS_KEY=", 0) == 0 || entry.rfind("RGW_SECRET_KEY=", 0) == 0) {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("RGW_ACCESS_KEY=" + options_.keys.access_key);
    env.push_back("RGW_SECRET_KEY=" + options_.keys.secret_key);
    return env;
  }

  // True once the ready line is out and the port accepts; false when the run process ended
  // before. Throws after start_timeout (the gateway is stopped then).
  bool wait_until_ready() {
    using namespace s3_server_detail;
    const std::string ready_line = "rgw ready on " + host_ + ":" + std::to_string(port()) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
    for (;;) {
      if (!child_.running()) return false;
      if (log().find(ready_line) != std::string::npos && port_accepts(port())) return true;
      if (std::chrono::steady_clock::now() >= deadline) {
        child_.terminate(options_.stop_timeout);
        throw std::runtime_error("RADOS Gateway: no answer on port " + std::to_string(port()) +
                                 " within " + std::to_string(options_.start_timeout.count()) +
                                 " ms; its output:\n" + log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  RgwServerOptions options_;
  TempDir temp_;  // declared before child_: removed only after the gateway has ended
  std::filesystem::path dir_ = temp_.path();
  std::string host_ = s3_server_detail::kHost;
  rgw_server_detail::PortClaim claim_;  // released only after the gateway has ended
  s3_server_detail::ChildProcess child_;
  bool reader_made_ = false;
};

}  // namespace testing_support
