// Shared objects loaded straight from bytes in memory, never written to a file on disk: the bytes
// go into an anonymous memory file (memfd_create) that the dynamic loader opens by its descriptor.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A loaded shared object; unloaded (dlclose) when destroyed.
class MemoryLibrary {
 public:
  // Loads `image` (an ELF shared object for this machine) under `name` (shown by the system's
  // tools, e.g. in /proc/self/maps as "/memfd:NAME"). IOError with the loader's reason when it
  // can't.
  MemoryLibrary(const std::string& name, std::string_view image);
  ~MemoryLibrary();
  MemoryLibrary(const MemoryLibrary&) = delete;
  MemoryLibrary& operator=(const MemoryLibrary&) = delete;

  // The address of the exported symbol `name`; null when there is none.
  void* symbol(const std::string& name) const;

 private:
  int fd_ = -1;  // the memory file, open while the library is loaded
  void* handle_ = nullptr;
};

}  // namespace platform
