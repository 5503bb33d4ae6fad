// A SystemOps double for loader tests and the fuzz target. Image ranges are heap buffers (so the
// address sanitizer sees any stray access) at made-up 32-bit addresses; decommitted pages, and
// pages protected without read access, are poisoned for the sanitizer. Every protect, decommit,
// release, entry call and system-library load or free is recorded. Resources and system libraries
// come from maps the test fills in.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/loader/exports.h"
#include "host/loader/load_error.h"
#include "host/loader/system_ops.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, while Clang answers through __has_feature. That test is
// nested because a preprocessor without __has_feature couldn't parse the call in a combined
// condition.
#define LOADER_FAKE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOADER_FAKE_ASAN 1
#endif
#endif
#ifdef LOADER_FAKE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace loader_test {

using host::loader::Address;
using host::loader::ExportKey;
using host::loader::SystemHandle;

// Keys that differ only in case are one entry in the maps using this order, so "A.dll" finds what
// was stored as "a.dll".
struct NameLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return host::loader::compare_ignoring_case(a, b) < 0;
  }
};

class FakeSystem : public host::loader::SystemOps {
 public:
  struct Span {
    Address address;
    std::uint32_t size;
    std::uint32_t protection;  // 0 for decommits
    bool operator==(const Span&) const = default;
  };
  struct EntryCall {
    Address entry;
    Address base;
    std::uint32_t reason;
    bool operator==(const EntryCall&) const = default;
  };
  // A system library's exports: names match exactly, as the system's lookup does.
  struct SystemLibrary {
    std::map<std::string, Address> names;
    std::map<std::uint16_t, Address> ordinals;
  };

  // Configuration.
  std::vector<std::pair<Address, std::uint32_t>> taken;  // ranges that are never free
  Address anywhere = 0x50000000;                         // where "anywhere" ranges go
  bool anywhere_free = true;
  // 16u << 20 is 16 MiB; a reservation of exactly that size still succeeds.
  std::uint32_t max_size = 16u << 20;  // larger reservations fail
  std::uint32_t page = 0x1000;
  int entry_result = 1;                  // what entry points return...
  std::map<Address, int> entry_results;  // ...except those listed here
  std::map<std::string, std::vector<std::byte>, NameLess> resources;
  std::map<std::string, SystemLibrary, NameLess> system_libraries;
  std::uint32_t system_error = host::loader::kErrorModNotFound;

  // Records.
  std::vector<Span> protects, decommits;
  std::vector<Address> releases;
  std::vector<EntryCall> entries;
  std::vector<std::string> system_loads;
  std::vector<SystemHandle> system_frees;
  std::map<Address, std::vector<std::byte>> ranges;  // live ranges

  // Lifts the poison before the buffers are freed, so no mark set here stays on memory the heap
  // may hand out again.
  ~FakeSystem() override {
    for (auto& [address, memory] : ranges) unpoison(memory.data(), memory.size());
  }

  std::optional<host::loader::Reservation> reserve(std::optional<Address> at,
                                                   std::uint32_t size) override {
    if (size == 0 || size > max_size) return std::nullopt;
    Address address = 0;
    // A requested address is tried as it is and never moved: if it is taken, zero or not
    // page-aligned, the reservation fails.
    if (at) {
      address = *at;
    } else {
      if (!anywhere_free) return std::nullopt;
      address = anywhere;
      // Steps by 64 KiB until the range fits: with 0x3000 bytes live at 0x50000000, the next one
      // goes to 0x50010000. The sum is made in 64 bits so that it can't wrap, and the check below
      // settles whether the search succeeded.
      while (!is_free(address, size) && std::uint64_t{address} + size < (1ull << 32)) {
        address += 0x10000;
      }
    }
    if (address == 0 || address % page != 0 || !is_free(address, size)) return std::nullopt;
    // Map nodes stay put when other ranges are added, and no method here resizes the buffer, so
    // its address holds until release().
    auto& memory = ranges[address];
    memory.assign(size, std::byte{0});
    return host::loader::Reservation{address, memory};
  }
  // Only checks that the span lies within one live range. Memory is usable from reserve() on, and
  // a page once decommitted isn't revived by this.
  bool commit(Address address, std::uint32_t size) override { return find(address, size); }
  void decommit(Address address, std::uint32_t size) override {
    decommits.push_back({address, size, 0});
    set_pages(address, size, false, true);
  }
  void release(Address address) override {
    // Recorded before the lookup, so a release of an address where no range starts still shows up
    // in the records, with no other effect.
    releases.push_back(address);
    auto it = ranges.find(address);
    if (it == ranges.end()) return;
    const std::uint64_t end = std::uint64_t{address} + it->second.size();
    unpoison(it->second.data(), it->second.size());
    ranges.erase(it);
    // Forgets the range's decommitted pages, or a later range at the same address would be
    // poisoned by its first protect(). A range ending at 4 GiB has end 0x100000000, which would
    // become 0 as an Address, hence the separate case.
    decommitted_.erase(decommitted_.lower_bound(address),
                       end >> 32 ? decommitted_.end() : decommitted_.lower_bound(Address(end)));
  }
  void protect(Address address, std::uint32_t size, std::uint32_t protection) override {
    protects.push_back({address, size, protection});
    // The no-cache flag is masked off first, so that no-access or execute-only pages carrying it
    // still compare equal and count as unreadable.
    const std::uint32_t access = protection & ~host::loader::kPageNoCache;
    set_pages(address, size,
              access != host::loader::kPageNoAccess && access != host::loader::kPageExecute, false);
  }
  std::uint32_t page_size() const override { return page; }
  int call_entry(Address entry, Address base, std::uint32_t reason) override {
    entries.push_back({entry, base, reason});
    auto it = entry_results.find(entry);
    return it == entry_results.end() ? entry_result : it->second;
  }
  std::optional<std::span<const std::byte>> find_resource(std::string_view name) override {
    auto it = resources.find(std::string(name));
    if (it == resources.end()) return std::nullopt;
    return std::span<const std::byte>(it->second);
  }
  host::loader::SystemLoad load_system_library(const std::string& name) override {
    system_loads.push_back(name);
    auto it = system_libraries.find(name);
    if (it == system_libraries.end()) return {std::nullopt, system_error};
    // A handle is the library's position in name order plus one: of "a.dll" and "b.dll", the
    // second gets 2. Adding a library that sorts earlier shifts the later handles, so the map has
    // to be filled before the first load.
    const auto handle = static_cast<SystemHandle>(1 + std::distance(system_libraries.begin(), it));
    return {handle, 0};
  }
  std::optional<Address> system_export(SystemHandle handle, ExportKey key) override {
    // The handle isn't checked: it has to come from load_system_library() or handle_of() with the
    // map unchanged since.
    const SystemLibrary& library = std::next(system_libraries.begin(), handle - 1)->second;
    if (const auto* ordinal = std::get_if<std::uint16_t>(&key)) {
      auto it = library.ordinals.find(*ordinal);
      return it == library.ordinals.end() ? std::nullopt : std::optional(it->second);
    }
    auto it = library.names.find(std::string(std::get<std::string_view>(key)));
    return it == library.names.end() ? std::nullopt : std::optional(it->second);
  }
  bool free_system_library(SystemHandle handle) override {
    system_frees.push_back(handle);
    return true;
  }

  // The handle load_system_library() gives for `name`.
  SystemHandle handle_of(const std::string& name) const {
    // `name` has to be in the map; for an unknown one the result is a number past the last
    // library's handle.
    return static_cast<SystemHandle>(
        1 + std::distance(system_libraries.begin(), system_libraries.find(name)));
  }
  // The 32-bit value at `address` of a live range.
  std::uint32_t read_u32(Address address) const {
    const std::byte* p = locate(address, 4);
    if (!p) throw std::out_of_range("read outside every range");
    std::uint32_t value;
    // Copied bytewise because the address may not be aligned for a 32-bit read.
    std::memcpy(&value, p, 4);
    return value;
  }

 private:
  bool is_free(Address address, std::uint32_t size) const {
    const std::uint64_t end = std::uint64_t{address} + size;
    // A range may end exactly at 4 GiB but not beyond.
    if (end > (1ull << 32)) return false;
    auto overlaps = [&](Address start, std::uint64_t length) {
      // Both ranges exclude their end, so neighbours don't collide: one ending at 0x12000 leaves
      // 0x12000 free.
      return address < start + length && start < end;
    };
    for (const auto& [start, length] : taken) {
      if (overlaps(start, length)) return false;
    }
    for (const auto& [start, memory] : ranges) {
      if (overlaps(start, memory.size())) return false;
    }
    return true;
  }
  const std::byte* locate(Address address, std::uint32_t size) const {
    // Finds the first range starting after `address`; the one before it is the only range that can
    // hold the address. The span must fit in that single range, even if another follows directly.
    auto it = ranges.upper_bound(address);
    if (it == ranges.begin()) return nullptr;
    --it;
    if (std::uint64_t{address} + size > std::uint64_t{it->first} + it->second.size()) {
      return nullptr;
    }
    return it->second.data() + (address - it->first);
  }
  bool find(Address address, std::uint32_t size) const {
    return size == 0 || locate(address, size) != nullptr;
  }
  // Poisons or unpoisons the whole pages holding [address, address + size) in its range.
  void set_pages(Address address, std::uint32_t size, bool readable, bool decommit) {
    // A span outside the live ranges changes nothing here, though the caller has already recorded
    // it.
    if (size == 0 || !find(address, size)) return;
    auto it = std::prev(ranges.upper_bound(address));
    const std::uint64_t range_end = it->first + it->second.size();
    // Rounds down to a page start, counted from the range's own start. A span of 0x1000 bytes at
    // offset 0x1800 thus touches the pages at 0x1000 and 0x2000.
    const std::uint64_t first = address - (address - it->first) % page;
    for (std::uint64_t p = first; p < std::uint64_t{address} + size; p += page) {
      const auto page_address = static_cast<Address>(p);
      if (decommit) decommitted_.insert(page_address);
      std::byte* data = it->second.data() + (p - it->first);
      // Range sizes aren't rounded up to pages, so the last page may be short: 0x1800 bytes give a
      // second page of 0x800.
      const std::size_t length = std::min<std::uint64_t>(page, range_end - p);
      // Comes before the fill, which would otherwise write into a page poisoned by an earlier
      // call.
      unpoison(data, length);
      if (decommit) std::fill(data, data + length, std::byte{0});
      // A decommitted page is poisoned again even when the new protection allows reading; only
      // release() ends that state.
      if (!readable || decommitted_.count(page_address)) poison(data, length);
    }
  }
  static void poison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#ifdef LOADER_FAKE_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
  }
  static void unpoison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#ifdef LOADER_FAKE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
  }

  // Filled by set_pages() and emptied by release(), range by range.
  std::set<Address> decommitted_;  // page addresses
};

}  // namespace loader_test
