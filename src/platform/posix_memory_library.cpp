#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/memory_library.h"
#include "vesk/errors.h"

namespace platform {

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) raise_os_error("write(memfd)", errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

MemoryLibrary::MemoryLibrary(const std::string& name, std::string_view image) {
  fd_ = ::memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd_ < 0) raise_os_error("memfd_create", errno);
  try {
    write_all(fd_, image);
  } catch (...) {
    ::close(fd_);
    throw;
  }
  // The loader knows a library by its path first: the descriptor stays open while the library is
  // loaded, so that no other library loaded meanwhile gets the same "/proc/self/fd/N" and is
  // taken for this one.
  const std::string path = "/proc/self/fd/" + std::to_string(fd_);
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = ::dlerror();
    ::close(fd_);
    throw vesk::IOError(reason != nullptr ? reason : "the dynamic loader refused it");
  }
}

MemoryLibrary::~MemoryLibrary() {
  ::dlclose(handle_);
  ::close(fd_);
}

void* MemoryLibrary::symbol(const std::string& name) const {
  return ::dlsym(handle_, name.c_str());
}

}  // namespace platform
