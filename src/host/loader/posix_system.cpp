#include "host/loader/posix_system.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "host/loader/load_error.h"

namespace host::loader {
namespace {

int posix_protection(std::uint32_t protection) {
  switch (protection & ~kPageNoCache) {  // caching attributes don't exist here
    case kPageReadOnly:
      return PROT_READ;
    case kPageReadWrite:
    case kPageWriteCopy:
      return PROT_READ | PROT_WRITE;  // private mappings copy on write anyway
    case kPageExecute:
      return PROT_EXEC;
    case kPageExecuteRead:
      return PROT_READ | PROT_EXEC;
    case kPageExecuteReadWrite:
    case kPageExecuteWriteCopy:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
    default:
      return PROT_NONE;
  }
}

void* host_pointer(Address address) {
  return reinterpret_cast<void*>(std::uintptr_t{address});
}

}  // namespace

PosixSystem::PosixSystem(ResourceLookup resources)
    : resources_(std::move(resources)),
      page_size_(static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE))) {}

PosixSystem::~PosixSystem() {
  for (const auto& [address, size] : ranges_) munmap(host_pointer(address), size);
}

std::optional<Reservation> PosixSystem::reserve(std::optional<Address> at, std::uint32_t size) {
  if (size == 0) return std::nullopt;
  const int prot = PROT_READ | PROT_WRITE;
  void* p = MAP_FAILED;
  if (at) {
    if (*at == 0 || *at % page_size_ != 0) return std::nullopt;
    if (std::uint64_t{*at} + size > (std::uint64_t{1} << 32)) return std::nullopt;
    p = mmap(host_pointer(*at), size, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1,
             0);
    // Kernels before 4.17 take the flag for a hint and may map elsewhere.
    if (p != MAP_FAILED && p != host_pointer(*at)) {
      munmap(p, size);
      return std::nullopt;
    }
  } else {
    p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  }
  if (p == MAP_FAILED) return std::nullopt;
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  if (address + size > (std::uint64_t{1} << 32)) {  // doesn't fit an image's address space
    munmap(p, size);
    return std::nullopt;
  }
  ranges_[static_cast<Address>(address)] = size;
  return Reservation{static_cast<Address>(address), {static_cast<std::byte*>(p), size}};
}

bool PosixSystem::commit(Address address, std::uint32_t size) {
  // Reserved pages are already readable, writable and zero; only check the range is ours.
  Address start = 0;
  std::uint32_t length = 0;
  return size == 0 || page_span(address, size, start, length);
}

void PosixSystem::decommit(Address address, std::uint32_t size) {
  Address start = 0;
  std::uint32_t length = 0;
  if (size == 0 || !page_span(address, size, start, length)) return;
  madvise(host_pointer(start), length, MADV_DONTNEED);
  mprotect(host_pointer(start), length, PROT_NONE);
}

void PosixSystem::release(Address address) {
  auto it = ranges_.find(address);
  if (it == ranges_.end()) return;
  munmap(host_pointer(it->first), it->second);
  ranges_.erase(it);
}

void PosixSystem::protect(Address address, std::uint32_t size, std::uint32_t protection) {
  Address start = 0;
  std::uint32_t length = 0;
  if (size == 0 || !page_span(address, size, start, length)) return;
  mprotect(host_pointer(start), length, posix_protection(protection));
}

bool PosixSystem::page_span(Address address, std::uint32_t size, Address& start,
                            std::uint32_t& length) const {
  auto it = ranges_.upper_bound(address);
  if (it == ranges_.begin()) return false;
  --it;
  const std::uint64_t range_end = std::uint64_t{it->first} + it->second;
  const std::uint64_t end = std::uint64_t{address} + size;
  if (address >= range_end || end > range_end) return false;
  // Whole pages holding any byte of the span, as the image's home system does; the range starts
  // on a page, and its end is rounded to a page by mmap.
  const std::uint64_t first = address - address % page_size_;
  const std::uint64_t last = (end + page_size_ - 1) / page_size_ * page_size_;
  start = static_cast<Address>(first);
  length = static_cast<std::uint32_t>(last - first);
  return true;
}

int PosixSystem::call_entry(Address, Address, std::uint32_t) {
  return 0;  // x86 code can't run in this process: see the header
}

std::optional<std::span<const std::byte>> PosixSystem::find_resource(std::string_view name) {
  if (!resources_) return std::nullopt;
  return resources_(name);
}

SystemLoad PosixSystem::load_system_library(const std::string&) {
  return {std::nullopt, kErrorModNotFound};
}

std::optional<Address> PosixSystem::system_export(SystemHandle, ExportKey) {
  return std::nullopt;
}

bool PosixSystem::free_system_library(SystemHandle) {
  return false;
}

}  // namespace host::loader
