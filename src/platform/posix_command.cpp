#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>

#include "platform/command.h"
#include "platform/env.h"

extern char** environ;

namespace platform {

namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

void make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) raise_os_error("pipe", errno);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}

// Feeds `input` and drains both outputs together, so that no side blocks on a full pipe.
void exchange(Fd& to_child, Fd& from_out, Fd& from_err, const std::string& input,
              CommandResult& result) {
  size_t written = 0;
  if (input.empty()) to_child.reset();
  char buffer[4096];
  Fd* sources[2] = {&from_out, &from_err};
  std::string* sinks[2] = {&result.output, &result.error};
  while (from_out.get() >= 0 || from_err.get() >= 0) {
    // A closed descriptor (-1) is skipped by poll.
    pollfd fds[3] = {
        {from_out.get(), POLLIN, 0}, {from_err.get(), POLLIN, 0}, {to_child.get(), POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      raise_os_error("poll", errno);
    }
    if (to_child.get() >= 0 && fds[2].revents) {
      ssize_t n = ::write(to_child.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A child that doesn't read its input (or has ended) gets no more of it.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) to_child.reset();
    }
    for (int i = 0; i < 2; ++i) {
      if (sources[i]->get() < 0 || !fds[i].revents) continue;
      ssize_t n = ::read(sources[i]->get(), buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        sources[i]->reset();
      }
    }
  }
}

class PosixCommandRunner : public CommandRunner {
 public:
  CommandResult run(const std::vector<std::string>& argv, const std::string& input) override {
    Fd in_read, in_write, out_read, out_write, err_read, err_write;
    make_pipe(in_read, in_write);
    make_pipe(out_read, out_write);
    make_pipe(err_read, err_write);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {127, {}, {}};
    in_read.reset();
    // Our end of the input never blocks: a child that writes much before it reads its input
    // would otherwise wait for us while we wait for it.
    ::fcntl(in_write.get(), F_SETFL, ::fcntl(in_write.get(), F_GETFL) | O_NONBLOCK);
    out_write.reset();
    err_write.reset();
    // Writing to a child that has ended must not end this process: SIGPIPE is blocked for this
    // thread only (other threads keep their handling), and one raised here is taken back.
    sigset_t pipe_set, previous;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &previous);
    CommandResult result;
    std::exception_ptr failure;
    try {
      exchange(in_write, out_read, err_read, input, result);
    } catch (...) {
      failure = std::current_exception();
      in_write.reset();
      out_read.reset();
      err_read.reset();
    }
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_set, nullptr, &no_wait) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) raise_os_error("waitpid", errno);
    }
    if (failure) std::rethrow_exception(failure);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }
};

std::atomic<CommandRunner*> g_runner{nullptr};

}  // namespace

CommandRunner& posix_command_runner() {
  static PosixCommandRunner runner;
  return runner;
}

ScopedCommandRunner::ScopedCommandRunner(CommandRunner& runner)
    : previous_(g_runner.exchange(&runner)) {}
ScopedCommandRunner::~ScopedCommandRunner() {
  g_runner.store(previous_);
}

CommandResult run_command(const std::vector<std::string>& argv, const std::string& input) {
  CommandRunner* runner = g_runner.load(std::memory_order_acquire);
  return (runner ? *runner : posix_command_runner()).run(argv, input);
}

}  // namespace platform
