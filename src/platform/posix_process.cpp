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

std::string system_description() {
  struct utsname info {};
  if (::uname(&info) != 0) raise_os_error("uname", errno);
  return std::string(info.sysname) + "-" + info.release + "-" + info.version + "-" + info.machine;
}

}  // namespace platform
