/*
 * Changes and queries process-wide state through Linux calls: locale, dumpability, allocator
 * heaps, processor count and the targets of descriptors 1 and 2. Redirection to a file, to
 * /dev/null and into a pipe goes through one helper, which flushes buffered output before it moves
 * the descriptors. An OutputDiversion keeps the pipe's read end and a copy of the earlier stderr;
 * the write end lives on just as descriptors 1 and 2. Once these point elsewhere and no other copy
 * of the write end is open, read() drains the pipe and then answers an empty string.
 */
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <iostream>

#include "platform/env.h"
#include "platform/process.h"

namespace platform {

namespace {

void flush_output() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

void point_std_output_at(int fd) {
  flush_output();
  for (int target : {1, 2}) {
    int rc;
    do {
      rc = ::dup2(fd, target);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) raise_os_error("dup2", errno);
  }
}

}  // namespace

bool set_user_locale() {
  return std::setlocale(LC_ALL, "") != nullptr;
}

void redirect_std_output(File& file) {
  point_std_output_at(file.fd());
}

void forbid_core_dumps() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) raise_os_error("prctl(PR_SET_DUMPABLE)", errno);
}

void bound_allocator_caches() {
  constexpr int kHeaps = 2;
  ::mallopt(M_ARENA_MAX, kHeaps);
}

std::string system_description() {
  struct utsname info {};
  if (::uname(&info) != 0) raise_os_error("uname", errno);
  return std::string(info.sysname) + "-" + info.release + "-" + info.version + "-" + info.machine;
}

unsigned cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask is asked first: a process pinned to 2 of 16 processors gets 2 here, while
  // sysconf() would count all 16.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

OutputDiversion::OutputDiversion() {
  // F_DUPFD_CLOEXEC takes the lowest free number from 3 up, so the copy can't land on 0, 1 or 2
  // even when one of them is closed.
  original_stderr_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (original_stderr_ < 0) raise_os_error("fcntl(F_DUPFD_CLOEXEC)", errno);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    // Saved before close(), which may overwrite errno.
    int error = errno;
    ::close(original_stderr_);
    raise_os_error("pipe2", error);
  }
  read_end_ = ends[0];
  try {
    point_std_output_at(ends[1]);
  } catch (...) {
    ::dup2(original_stderr_, 2);
    ::close(ends[0]);
    ::close(ends[1]);
    ::close(original_stderr_);
    throw;
  }
  ::close(ends[1]);
}

OutputDiversion::~OutputDiversion() {
  ::close(read_end_);
  ::close(original_stderr_);
}

std::string OutputDiversion::read() {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(read_end_, buffer, sizeof buffer);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno == EINTR) continue;
    return {};
  }
}

void OutputDiversion::point_at(File& file) {
  point_std_output_at(file.fd());
}

void OutputDiversion::point_at_null() {
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) raise_os_error("open(/dev/null)", errno);
  try {
    point_std_output_at(null_fd);
  } catch (...) {
    ::close(null_fd);
    throw;
  }
  ::close(null_fd);
}

}  // namespace platform
