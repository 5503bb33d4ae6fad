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

bool set_user_locale() {
  return std::setlocale(LC_ALL, "") != nullptr;
}

void redirect_std_output(File& file) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  for (int target : {1, 2}) {
    int rc;
    do {
      rc = ::dup2(file.fd(), target);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) raise_os_error("dup2", errno);
  }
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
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace platform
