/*
 * Asks for a secret on a terminal device that is opened afresh for each question. read_secret()
 * takes the mutex, opens the device, switches it to raw input, writes the prompt and collects
 * bytes until a line end or a cancel. In that mode the terminal neither edits the line nor turns
 * Ctrl-C into a signal, so read_line() handles those keys itself. The locals unwind in reverse
 * order: the settings are restored while the descriptor is still open, then it closes and the
 * mutex is released.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>

#include "platform/env.h"
#include "vesk/immortal.h"
#include "vesk/utf8.h"

namespace platform {

namespace {

constexpr char kCtrlC = 0x03;
constexpr char kCtrlD = 0x04;
constexpr char kCtrlU = 0x15;
constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7f;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Switches echo, line buffering and signal keys off for its lifetime.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0) return;
    termios raw = saved_;
    // With ISIG off, Ctrl-C arrives as byte 0x03 instead of raising SIGINT, so a cancel returns
    // through the destructor, which puts echo back.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
    // A read blocks until one byte is there, without a timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd, TCSAFLUSH, &raw) == 0;
  }
  ~RawMode() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the question can still be answered; nothing to report it to
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Drops the last character: a whole UTF-8 sequence, or one byte that is not part of one.
void erase_last(std::string& line) {
  // For "aé" (3 bytes, 2 characters) the first character is kept and both bytes of "é" go at once;
  // an empty line stays empty.
  const size_t count = vesk::count_utf8_chars(line);
  if (count > 0) line.resize(vesk::utf8_head(line, count - 1).size());
}

// Reads the answer byte by byte; nullopt on cancel or end of input.
std::optional<std::string> read_line(int fd) {
  std::string line;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\r' || c == '\n') return line;
    // Ctrl-D cancels just on an empty line; after typed text it is dropped and reading goes on.
    if (c == kCtrlC || (c == kCtrlD && line.empty())) return std::nullopt;
    if (c == kBackspace || c == kDelete) {
      erase_last(line);
    } else if (c == kCtrlU) {
      line.clear();
    } else if (c != kCtrlD) {
      line.push_back(c);
    }
  }
}

class PosixTerminal : public Terminal {
 public:
  explicit PosixTerminal(std::string device) : device_(std::move(device)) {}

  bool available() override {
    Fd fd(open_device());
    return fd.get() >= 0 && ::isatty(fd.get()) == 1;
  }

  std::optional<std::string> read_secret(const std::string& prompt) override {
    std::lock_guard lock(mutex_);
    Fd fd(open_device());
    if (fd.get() < 0) return std::nullopt;
    RawMode raw(fd.get());
    if (!raw.active()) return std::nullopt;
    write_all(fd.get(), prompt);
    std::optional<std::string> answer = read_line(fd.get());
    // The Enter key was not echoed, so this ends the prompt's line, after a cancel too.
    write_all(fd.get(), "\n");
    return answer;
  }

 private:
  // O_NOCTTY keeps the open from making the device this process's controlling terminal.
  int open_device() const { return ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }

  std::string device_;
  std::mutex mutex_;  // one question at a time
};

}  // namespace

namespace {
struct ControllingTerminal {
  std::unique_ptr<Terminal> terminal = posix_terminal();
};
}  // namespace

Terminal& Terminal::get() {
  return *vesk::immortal<ControllingTerminal>().terminal;
}

std::unique_ptr<Terminal> posix_terminal(std::string device) {
  return std::make_unique<PosixTerminal>(std::move(device));
}

}  // namespace platform
