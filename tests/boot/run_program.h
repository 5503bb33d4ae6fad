// Runs the built program as a child process for the end-to-end tests (tests only): chosen
// arguments and environment additions, bytes on standard input, standard output and error
// collected. Every run is bounded: a child that outlives the timeout is killed and the run
// reports it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef BRENVIK_BINARY
#error "BRENVIK_BINARY must name the built program"
#endif

extern char** environ;

namespace boot_tests {

struct ProgramResult {
  int status = -1;  // the exit status; -1 when the child was killed or died by a signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProgramRun {
  std::string program = BRENVIK_BINARY;  // the executable to run
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to (or replacing in) the test's environment
  std::string input;                       // standard input; closed after it
  double timeout_seconds = 120;            // generous: sanitizer builds on a loaded machine
  // Standard output and error are one pseudo terminal, as when the program is started at a
  // terminal; what it shows there is collected in ProgramResult::err.
  bool terminal = false;
  // Standard input stays open after `input` (the program may wait for more) until the child ends.
  bool keep_input_open = false;
  // Called with the child's process id about every 50 ms while it runs, until it answers true:
  // to look at the running program, or to end it.
  std::function<bool(pid_t)> while_running;
  // The user (and group) id the child runs as; a test that runs as root sets it to see what the
  // program does for an ordinary user.
  std::optional<uid_t> uid;
};

namespace detail {

inline void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The program runs without a display unless the run names one: no window opens on the
// developer's desktop, and the tests see what a computer without one sees.
inline std::vector<std::string> environment(std::map<std::string, std::string> extra) {
  extra.try_emplace("DISPLAY", "");
  extra.try_emplace("WAYLAND_DISPLAY", "");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!extra.count(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

inline std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace detail

inline ProgramResult run_program(const ProgramRun& run) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  if (run.terminal) {  // the terminal takes the place of the error pipe
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    err_pipe[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err_pipe[0] < 0 || ::grantpt(err_pipe[0]) || ::unlockpt(err_pipe[0])) {
      throw std::runtime_error("no pseudo terminal");
    }
    err_pipe[1] = ::open(::ptsname(err_pipe[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err_pipe[1] < 0) throw std::runtime_error("can't open the pseudo terminal");
  }
  std::vector<std::string> argv{run.program};
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env = detail::environment(run.env);
  std::vector<char*> argv_p = detail::pointers(argv), env_p = detail::pointers(env);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A session of its own: no controlling terminal, so nothing can stop to ask a question there.
    ::setsid();
    if (run.uid &&
        (::setgroups(0, nullptr) != 0 || ::setgid(*run.uid) != 0 || ::setuid(*run.uid) != 0)) {
      ::_exit(126);
    }
    ::dup2(in_pipe[0], 0);
    ::dup2(run.terminal ? err_pipe[1] : out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execve(argv_p[0], argv_p.data(), env_p.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::signal(SIGPIPE, SIG_IGN);  // a child that ends without reading its input
  for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) detail::set_nonblocking(fd);

  ProgramResult result;
  std::string pending = run.input;
  int in_fd = in_pipe[1];
  int held_input = -1;  // the input end kept open after the input was written
  if (pending.empty() && run.keep_input_open) {
    held_input = in_fd;
    in_fd = -1;
  } else if (pending.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(run.timeout_seconds);
  bool watching = static_cast<bool>(run.while_running);
  while (fds[0] >= 0 || fds[1] >= 0) {
    if (watching && run.while_running(pid)) watching = false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd polls[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    const long long wait_ms = std::min<long long>(left.count(), watching ? 50 : 1000);
    if (::poll(polls, 3, static_cast<int>(wait_ms)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {  // a terminal whose last user is gone: EIO
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
    if (in_fd >= 0 && (polls[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in_fd, pending.data(), pending.size());
      if (n > 0) pending.erase(0, static_cast<size_t>(n));
      if (n < 0 && errno != EAGAIN) pending.clear();
      if (pending.empty()) {
        if (run.keep_input_open) {
          held_input = in_fd;
        } else {
          ::close(in_fd);
        }
        in_fd = -1;
      }
    }
  }
  for (int fd : {fds[0], fds[1], in_fd, held_input}) {
    if (fd >= 0) ::close(fd);
  }
  // A child may close its output long before it ends (job mode sends it to a file): it is still
  // watched, and still bounded by the timeout.
  int status = 0;
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid || (reaped < 0 && errno != EINTR)) break;
    if (reaped == 0 && std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    if (watching && run.while_running(pid)) watching = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(watching ? 50 : 5));
  }
  if (!result.timed_out && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

}  // namespace boot_tests
