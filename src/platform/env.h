// The seam between the program and the operating system. Every OS call of the program goes
// through the current Env: files and folders, environment variables, the clocks and sleeping,
// the secure random source, host and user names, terminals and the local time zone.
//
// Env::get() answers the process-wide instance (the POSIX implementation unless a test installed
// another one with ScopedEnv). Tests derive from EnvWrapper and override only what they need: a
// failing write, a fixed clock, a sleep that returns at once.
//
// All Env implementations are safe for concurrent use from several threads.
// Failures are raised as vesk errors: NotFoundError for a missing path, IOError otherwise, with
// the system's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Whence { kSet, kCur, kEnd };

struct FileInfo {
  bool is_dir = false;
  bool is_file = false;
  bool is_link = false;
  std::int64_t size = 0;
  std::int64_t mtime = 0;     // seconds since the epoch
  std::int64_t mtime_ns = 0;  // the same instant in nanoseconds
  // Last change of the content or of the attributes (rename, permissions, a time set by hand), in
  // nanoseconds since the epoch. Nothing but the system sets it: a content change that restores
  // size and modification time afterwards still moves it.
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  unsigned mode = 0;
};

// An open file descriptor. Closing happens in the destructor when close() was not called.
// Not safe for concurrent use; one owner at a time.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `size` bytes; 0 at the end of the file.
  virtual size_t read(char* buf, size_t size) = 0;
  // Writes every byte (repeating short writes) with as few system calls as possible.
  virtual void write(std::string_view data) = 0;
  virtual std::int64_t seek(std::int64_t offset, Whence whence) = 0;
  virtual std::int64_t tell() = 0;
  virtual void truncate(std::int64_t size) = 0;
  virtual void sync() = 0;
  virtual void close() = 0;
  virtual bool closed() const = 0;
  virtual int fd() const = 0;
  // The system's record of the open file itself (fstat): what is being read, whatever has
  // happened to its name since it was opened. nullopt where there is no such record (a file
  // that exists only in a test).
  virtual std::optional<FileInfo> info() { return std::nullopt; }
  // Sets the permission bits (fchmod) and the modification time (futimens, nanoseconds since the
  // epoch; the access time becomes the same instant). Nothing where the file exists only in a
  // test.
  virtual void set_mode(unsigned /*mode*/) {}
  virtual void set_mtime(std::int64_t /*mtime_ns*/) {}
};

struct OpenOptions {
  bool read = true;
  bool write = false;
  bool create = false;
  bool exclusive = false;   // fail when the name exists (with create)
  bool truncate = false;
  bool append = false;
  bool no_follow = false;   // fail when the name is a symbolic link
  bool close_on_exec = true;
  int mode = 0666;          // permissions of a created file (before the umask)
};

// The system's description of the local time zone at one instant.
struct ZoneInfo {
  long std_offset_west = 0;   // seconds west of UTC in standard time
  long dst_offset_west = 0;   // seconds west of UTC in daylight saving time
  bool has_dst = false;       // whether the zone observes daylight saving at all
  std::string std_name;       // e.g. "CET"
  std::string dst_name;       // e.g. "CEST"
};

class Env {
 public:
  virtual ~Env() = default;

  // The process-wide instance.
  static Env& get();

  // Files and folders.
  virtual std::unique_ptr<File> open(const std::string& path, const OpenOptions& options) = 0;
  virtual std::optional<FileInfo> stat(const std::string& path, bool follow_links = true) = 0;
  virtual void unlink(const std::string& path) = 0;
  virtual void mkdir(const std::string& path, int mode = 0777) = 0;
  virtual void rmdir(const std::string& path) = 0;
  virtual void rename(const std::string& from, const std::string& to) = 0;
  // Makes `to` a second name of the file `from` (a hard link). Fails with IOError EEXIST when
  // `to` exists, which makes it the way to publish a finished file under a name without ever
  // replacing what stands there.
  virtual void link(const std::string& from, const std::string& to) = 0;
  virtual std::vector<std::string> list_dir(const std::string& path) = 0;  // without "." and ".."
  virtual std::string current_dir() = 0;

  // Environment variables; nullopt when not set.
  virtual std::optional<std::string> getenv(const std::string& name) = 0;

  // Fills `size` bytes from the system's cryptographically secure random source.
  virtual void random_bytes(void* out, size_t size) = 0;

  // Wall-clock time in seconds since the epoch, and a monotonic clock in seconds.
  virtual double now() = 0;
  virtual double monotonic() = 0;
  virtual void sleep(double seconds) = 0;

  // The local time zone: its description, whether daylight saving is in force at an instant
  // (false outside the system's range), and the broken-down local time of an instant.
  virtual ZoneInfo zone_info() = 0;
  virtual bool is_dst(std::time_t instant) = 0;
  virtual std::tm local_time(std::time_t instant) = 0;

  virtual std::string hostname() = 0;
  virtual std::string username() = 0;
  virtual std::string home_dir() = 0;
  virtual bool isatty(int fd) = 0;
  // Writes all of `data` to an inherited descriptor (1: standard output, 2: standard error) with
  // as few system calls as possible; a record written this way is never split between threads
  // unless it is longer than the system's atomic write size.
  virtual void write_fd(int fd, std::string_view data) = 0;
  // The decimal separator of the current locale.
  virtual std::string decimal_point() = 0;
};

// Forwards every call to another Env; tests override what they need.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() { return target_; }

  std::unique_ptr<File> open(const std::string& p, const OpenOptions& o) override { return target_.open(p, o); }
  std::optional<FileInfo> stat(const std::string& p, bool f) override { return target_.stat(p, f); }
  void unlink(const std::string& p) override { target_.unlink(p); }
  void mkdir(const std::string& p, int m) override { target_.mkdir(p, m); }
  void rmdir(const std::string& p) override { target_.rmdir(p); }
  void rename(const std::string& a, const std::string& b) override { target_.rename(a, b); }
  void link(const std::string& a, const std::string& b) override { target_.link(a, b); }
  std::vector<std::string> list_dir(const std::string& p) override { return target_.list_dir(p); }
  std::string current_dir() override { return target_.current_dir(); }
  std::optional<std::string> getenv(const std::string& n) override { return target_.getenv(n); }
  void random_bytes(void* out, size_t size) override { target_.random_bytes(out, size); }
  double now() override { return target_.now(); }
  double monotonic() override { return target_.monotonic(); }
  void sleep(double s) override { target_.sleep(s); }
  ZoneInfo zone_info() override { return target_.zone_info(); }
  bool is_dst(std::time_t t) override { return target_.is_dst(t); }
  std::tm local_time(std::time_t t) override { return target_.local_time(t); }
  std::string hostname() override { return target_.hostname(); }
  std::string username() override { return target_.username(); }
  std::string home_dir() override { return target_.home_dir(); }
  bool isatty(int fd) override { return target_.isatty(fd); }
  void write_fd(int fd, std::string_view data) override { target_.write_fd(fd, data); }
  std::string decimal_point() override { return target_.decimal_point(); }

 private:
  Env& target_;
};

// Installs `env` as the process-wide instance for the scope (tests only; not thread-safe
// against concurrent Env::get() calls that start during installation).
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// The POSIX implementation.
Env& posix_env();

// Raises the vesk error for errno value `code` after an operation described by `what`
// (NotFoundError for ENOENT, IOError otherwise), with the system's message.
[[noreturn]] void raise_os_error(const std::string& what, int code);

// Convenience: make every missing folder of `path` (like "mkdir -p"), through Env::get().
void make_dirs(const std::string& path, int mode = 0777);

}  // namespace platform
