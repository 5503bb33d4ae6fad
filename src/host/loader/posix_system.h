// SystemOps for this (64-bit Linux) process: image ranges are anonymous private mappings below
// 4 GiB so that their addresses fit an image's 32-bit address space.
//
// What this process can't do: run x86 (32-bit) code. call_entry() therefore returns 0 without
// calling anything, so an image with an entry point fails to load (cleanly, with nothing left
// behind); images without one load and answer export lookups. There are no system libraries for
// such images here: load_system_library() fails with kErrorModNotFound. Libraries stored as
// resources come from the lookup given to the constructor.
#pragma once

#include <functional>
#include <map>

#include "host/loader/system_ops.h"

namespace host::loader {

class PosixSystem : public SystemOps {
 public:
  // Finds a library stored as a resource, by name without regard to ASCII case; the bytes must
  // stay valid for the process's life. An empty function finds nothing.
  using ResourceLookup =
      std::function<std::optional<std::span<const std::byte>>(std::string_view name)>;

  explicit PosixSystem(ResourceLookup resources = {});
  // Unmaps the ranges still reserved.
  ~PosixSystem() override;
  PosixSystem(const PosixSystem&) = delete;
  PosixSystem& operator=(const PosixSystem&) = delete;

  std::optional<Reservation> reserve(std::optional<Address> at, std::uint32_t size) override;
  bool commit(Address address, std::uint32_t size) override;
  void decommit(Address address, std::uint32_t size) override;
  void release(Address address) override;
  void protect(Address address, std::uint32_t size, std::uint32_t protection) override;
  std::uint32_t page_size() const override { return page_size_; }
  int call_entry(Address entry, Address base, std::uint32_t reason) override;
  std::optional<std::span<const std::byte>> find_resource(std::string_view name) override;
  SystemLoad load_system_library(const std::string& name) override;
  std::optional<Address> system_export(SystemHandle handle, ExportKey key) override;
  bool free_system_library(SystemHandle handle) override;

 private:
  // The whole pages of [address, address + size) clipped to the reserved range holding it;
  // false when there is none.
  bool page_span(Address address, std::uint32_t size, Address& start, std::uint32_t& length) const;

  ResourceLookup resources_;
  std::uint32_t page_size_;
  std::map<Address, std::uint32_t> ranges_;  // reserved address → size
};

}  // namespace host::loader
