/*
 * Implements the Env and File interfaces with POSIX calls: files and directories, clocks, time
 * zone, random bytes, and user and host data. Callers reach it through Env::get(), which gives the
 * environment installed by a ScopedEnv or else the shared PosixEnv; open() then hands out
 * PosixFile objects that own their descriptor. Failed system calls mostly end in raise_os_error(),
 * which turns an errno value into an exception. make_dirs() goes through Env::get() too, so it
 * also works on an installed replacement.
 */
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/immortal.h"
#include "vesk/format.h"

namespace platform {

// `code` is a copy of errno taken at the call, so nothing done while building the text can change
// it. ENOENT gets its own exception type, which lets callers tell a missing file from other
// failures.
[[noreturn]] void raise_os_error(const std::string& what, int code) {
  std::string text = vesk::format("[Errno %d] %s: %s", code, std::strerror(code), what);
  if (code == ENOENT) throw vesk::NotFoundError(text, code);
  throw vesk::IOError(text, code);
}

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
  // Widened before the multiplication, so that the product is computed in 64 bits: 1 s and
  // 500000000 ns give 1500000000.
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileInfo file_info(const struct stat& st) {
  FileInfo info;
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_file = S_ISREG(st.st_mode);
  info.is_link = S_ISLNK(st.st_mode);
  info.size = st.st_size;
  info.mtime = st.st_mtime;
  info.mtime_ns = nanoseconds(st.st_mtim);
  info.ctime_ns = nanoseconds(st.st_ctim);
  info.inode = st.st_ino;
  info.device = st.st_dev;
  info.mode = st.st_mode;
  return info;
}

class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // May return fewer bytes than asked for; 0 means end of file when `size` is not 0. A call
  // interrupted by a signal is repeated.
  size_t read(char* buf, size_t size) override {
    for (;;) {
      ssize_t n = ::read(check_open(), buf, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) raise_os_error(path_, errno);
    }
  }

  void write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(check_open(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        raise_os_error(path_, errno);
      }
      // The kernel may take only part of the data: if 4 of 10 bytes were written, the next round
      // sends the other 6.
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

  std::int64_t seek(std::int64_t offset, Whence whence) override {
    int w = whence == Whence::kSet ? SEEK_SET : whence == Whence::kCur ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(check_open(), offset, w);
    if (pos < 0) raise_os_error(path_, errno);
    return pos;
  }

  std::int64_t tell() override { return seek(0, Whence::kCur); }

  void truncate(std::int64_t size) override {
    if (::ftruncate(check_open(), size) != 0) raise_os_error(path_, errno);
  }

  void sync() override {
    if (::fsync(check_open()) != 0) raise_os_error(path_, errno);
  }

  // A second call does nothing. Errors are reported here, while the destructor drops them, so a
  // caller that must know of a late write error closes explicitly.
  void close() override {
    if (fd_ < 0) return;
    int fd = fd_;
    // Cleared before the close, so that even when this throws, the destructor can't close the same
    // number again, which may by then belong to another file.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) raise_os_error(path_, errno);
  }

  bool closed() const override { return fd_ < 0; }
  int fd() const override { return fd_; }

  void set_mode(unsigned mode) override {
    if (::fchmod(check_open(), static_cast<mode_t>(mode)) != 0) raise_os_error(path_, errno);
  }

  void set_mtime(std::int64_t mtime_ns) override {
    constexpr std::int64_t kNs = 1000000000;
    std::int64_t seconds = mtime_ns / kNs;
    std::int64_t rest = mtime_ns % kNs;
    // Division rounds toward zero, but the nanosecond part must lie in 0 to 999999999. For -1 ns,
    // seconds is 0 and rest is -1; this makes them -1 and 999999999.
    if (rest < 0) {
      rest += kNs;
      --seconds;
    }
    const struct timespec time{static_cast<time_t>(seconds), static_cast<long>(rest)};
    // The first entry is the access time, the second the modification time; both get the same
    // value.
    const struct timespec times[2] = {time, time};
    if (::futimens(check_open(), times) != 0) raise_os_error(path_, errno);
  }

  std::optional<FileInfo> info() override {
    struct stat st {};
    if (::fstat(check_open(), &st) != 0) raise_os_error(path_, errno);
    return file_info(st);
  }

 private:
  // Every operation that needs the descriptor takes it from here, so use after close() gives a
  // ValueError instead of a system call on -1.
  int check_open() const {
    if (fd_ < 0) throw vesk::ValueError("I/O operation on closed file");
    return fd_;
  }

  int fd_;
  std::string path_;
};

class PosixEnv : public Env {
 public:
  std::unique_ptr<File> open(const std::string& path, const OpenOptions& o) override {
    // With neither read nor write asked for, the file is opened for reading.
    int flags = o.read && o.write ? O_RDWR : o.write ? O_WRONLY : O_RDONLY;
    if (o.create) flags |= O_CREAT;
    if (o.exclusive) flags |= O_EXCL;
    if (o.truncate) flags |= O_TRUNC;
    if (o.append) flags |= O_APPEND;
    if (o.no_follow) flags |= O_NOFOLLOW;
    if (o.close_on_exec) flags |= O_CLOEXEC;
    int fd;
    do {
      // The mode matters when the call creates a file, and the process umask is applied to it.
      fd = ::open(path.c_str(), flags, o.mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) raise_os_error(path, errno);
    return std::make_unique<PosixFile>(fd, path);
  }

  std::optional<FileInfo> stat(const std::string& path, bool follow_links) override {
    struct stat st {};
    int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
      // A missing entry, or a path that runs through something that is not a directory, is an
      // answer and not an error. Other failures, such as a denied search permission, still throw.
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      raise_os_error(path, errno);
    }
    return file_info(st);
  }

  void unlink(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) raise_os_error(path, errno);
  }

  void mkdir(const std::string& path, int mode) override {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) raise_os_error(path, errno);
  }

  void rmdir(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) raise_os_error(path, errno);
  }

  // An existing target file is replaced in one step, whereas link() below fails when its target
  // exists; hence the error there names `to`.
  void rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) raise_os_error(from, errno);
  }

  void link(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) != 0) raise_os_error(to, errno);
  }

  std::vector<std::string> list_dir(const std::string& path) override {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) raise_os_error(path, errno);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and errno alone tells them apart. It
    // is cleared before each call, since handling a name may have changed it.
    errno = 0;
    while (dirent* entry = ::readdir(dir.get())) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
      errno = 0;
    }
    if (errno != 0) raise_os_error(path, errno);
    return names;
  }

  std::string current_dir() override {
    std::string buf(4096, '\0');
    // ERANGE means the buffer is too short: it grows from 4096 to 8192 bytes and so on until the
    // path fits, and the padding is cut off afterwards.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) raise_os_error("getcwd", errno);
      buf.resize(buf.size() * 2);
    }
    buf.resize(std::strlen(buf.c_str()));
    return buf;
  }

  std::optional<std::string> getenv(const std::string& name) override {
    const char* v = ::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }

  void random_bytes(void* out, size_t size) override {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
      // Large requests may be filled in part, so the loop continues behind the bytes already
      // received.
      ssize_t n = ::getrandom(p, size, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        raise_os_error("getrandom", errno);
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
  }

  double now() override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }

  // For measuring intervals: unlike now(), it doesn't jump when the system time is set, but its
  // value is no date.
  double monotonic() override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }

  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }

  ZoneInfo zone_info() override {
    // tzset rewrites the C library's global zone variables, so callers take turns until these have
    // been read.
    std::lock_guard lock(tz_mutex_);
    ::tzset();
    ZoneInfo info;
    info.std_offset_west = ::timezone;
    info.has_dst = ::daylight != 0;
    info.std_name = ::tzname[0] ? ::tzname[0] : "";
    info.dst_name = ::tzname[1] ? ::tzname[1] : "";
    // Stays equal to the standard offset when the zone has no daylight time or no probe below
    // finds one.
    info.dst_offset_west = info.std_offset_west;
    if (info.has_dst) {
      // The C library keeps no daylight offset of its own: read it off an instant in daylight
      // saving time of this year or the previous one (either half of the globe).
      std::time_t now = std::time(nullptr);
      // The probes are seven days apart, so a daylight period of a week or longer can't slip
      // between two of them.
      for (std::time_t probe = now - 366L * 86400; probe <= now + 366L * 86400; probe += 86400 * 7) {
        std::tm tm{};
        ::localtime_r(&probe, &tm);
        if (tm.tm_isdst > 0) {
          // tm_gmtoff counts seconds east of UTC and the field counts west: two hours ahead, 7200,
          // becomes -7200.
          info.dst_offset_west = -tm.tm_gmtoff;
          break;
        }
      }
    }
    return info;
  }

  // An instant that can't be converted counts as not in daylight time, while local_time() throws
  // for it. A negative tm_isdst, meaning unknown, also gives false.
  bool is_dst(std::time_t instant) override {
    std::tm tm{};
    if (::localtime_r(&instant, &tm) == nullptr) return false;
    return tm.tm_isdst > 0;
  }

  std::tm local_time(std::time_t instant) override {
    std::tm tm{};
    if (::localtime_r(&instant, &tm) == nullptr) throw vesk::ValueError("timestamp out of range");
    return tm;
  }

  std::string hostname() override {
    char buf[256] = {};
    // The last byte is kept out of the call and stays zero, so the name is terminated even if it
    // was cut.
    if (::gethostname(buf, sizeof buf - 1) != 0) raise_os_error("gethostname", errno);
    return buf;
  }

  std::string username() override {
    passwd pw{};
    passwd* result = nullptr;
    std::string buf(16384, '\0');
    // An unknown user gives 0 with a null result, so both are tested. The strings in `pw` point
    // into `buf` and are copied on return.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result) {
      return pw.pw_name;
    }
    return getenv("USER").value_or("");
  }

  std::string home_dir() override {
    // HOME goes before the user database, and an empty HOME counts as unset.
    if (auto home = getenv("HOME"); home && !home->empty()) return *home;
    passwd pw{};
    passwd* result = nullptr;
    std::string buf(16384, '\0');
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result) {
      return pw.pw_dir;
    }
    return "/";
  }

  bool isatty(int fd) override { return ::isatty(fd) == 1; }

  void write_fd(int fd, std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        raise_os_error(vesk::format("descriptor %d", fd), errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

  std::string decimal_point() override {
    const char* dp = ::nl_langinfo(RADIXCHAR);
    return dp && *dp ? dp : ".";
  }

 private:
  std::mutex tz_mutex_;
};

// Null stands for the default environment, posix_env().
std::atomic<Env*> g_env{nullptr};

}  // namespace

// Never destroyed: threads may still call it while static destructors run.
Env& posix_env() { return vesk::immortal<PosixEnv>(); }

Env& Env::get() {
  Env* env = g_env.load(std::memory_order_acquire);
  return env ? *env : posix_env();
}

// The replacement holds for the whole process, not just this thread, and must outlive this object.
// Nested scopes must end in reverse order, since each one puts back what it found.
ScopedEnv::ScopedEnv(Env& env) : previous_(g_env.exchange(&env)) {}
ScopedEnv::~ScopedEnv() { g_env.store(previous_); }

// Creates each missing prefix in turn: "a/b/c" gives "a", "a/b" and "a/b/c". The empty prefix
// before a leading slash is skipped.
void make_dirs(const std::string& path, int mode) {
  Env& env = Env::get();
  std::string current;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    current = path.substr(0, slash);
    pos = slash + 1;
    if (current.empty()) continue;
    auto info = env.stat(current);
    if (info && info->is_dir) continue;
    try {
      env.mkdir(current, mode);
    } catch (const vesk::IOError& e) {
      // Another process may create the directory between stat and mkdir. That counts as success if
      // a directory is there now; a file of that name still throws.
      if (e.code() != EEXIST) throw;
      info = env.stat(current);
      if (!info || !info->is_dir) throw;
    }
  }
}

}  // namespace platform
