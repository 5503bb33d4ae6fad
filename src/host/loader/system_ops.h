// The system operations an image loader needs, behind one interface: address ranges, page
// protection, calling an image's entry point, libraries stored as resources and system libraries.
// PosixSystem implements it for this process; tests supply a double.
//
// Images are 32-bit: every address they see is an Address. Implementations need not be safe for
// concurrent use; the Loader that owns a SystemOps serialises its calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace host::loader {

using Address = std::uint32_t;

// Page protections, with their Windows values (images and their tools speak these).
inline constexpr std::uint32_t kPageNoAccess = 0x01;
inline constexpr std::uint32_t kPageReadOnly = 0x02;
inline constexpr std::uint32_t kPageReadWrite = 0x04;
inline constexpr std::uint32_t kPageWriteCopy = 0x08;
inline constexpr std::uint32_t kPageExecute = 0x10;
inline constexpr std::uint32_t kPageExecuteRead = 0x20;
inline constexpr std::uint32_t kPageExecuteReadWrite = 0x40;
inline constexpr std::uint32_t kPageExecuteWriteCopy = 0x80;
inline constexpr std::uint32_t kPageNoCache = 0x200;  // added to one of the values above

// Reasons passed to an image's entry point.
inline constexpr std::uint32_t kProcessDetach = 0;
inline constexpr std::uint32_t kProcessAttach = 1;

// An address range reserved for an image: its 32-bit address and this process's view of it.
struct Reservation {
  Address address = 0;
  std::span<std::byte> memory;
};

// A library loaded by the system loader. Opaque to the image loader; never 0.
using SystemHandle = std::uint64_t;

// The key of an export lookup: an ordinal or a name.
using ExportKey = std::variant<std::uint16_t, std::string_view>;

// What a system library load gave: a handle, or none and the system's error code.
struct SystemLoad {
  std::optional<SystemHandle> handle;
  std::uint32_t error = 0;
};

class SystemOps {
 public:
  virtual ~SystemOps() = default;

  // Reserves `size` bytes at `at`, or anywhere when `at` is empty, readable and writable, reading
  // as zero. Nothing when that range is not free (or, for anywhere, no range is).
  virtual std::optional<Reservation> reserve(std::optional<Address> at, std::uint32_t size) = 0;
  // Commits part of a reserved range read-write; false when that is not possible.
  virtual bool commit(Address address, std::uint32_t size) = 0;
  // Gives back the pages of part of a range; afterwards they are inaccessible. Size 0: nothing.
  virtual void decommit(Address address, std::uint32_t size) = 0;
  // Releases a whole range by its reserved address.
  virtual void release(Address address) = 0;
  // Sets the protection (kPage* values) of the pages holding part of a range.
  virtual void protect(Address address, std::uint32_t size, std::uint32_t protection) = 0;
  // The granularity of protect and decommit: they act on whole pages of this size.
  virtual std::uint32_t page_size() const = 0;

  // Calls the DLL entry point at `entry` with (`base`, `reason`, null); returns its result.
  virtual int call_entry(Address entry, Address base, std::uint32_t reason) = 0;

  // The bytes of a library stored as a resource of this program, found by name without regard to
  // ASCII case; nothing when there is none. The bytes stay valid for the process's life.
  virtual std::optional<std::span<const std::byte>> find_resource(std::string_view name) = 0;

  // System libraries: load by name, look up an export, give back.
  virtual SystemLoad load_system_library(const std::string& name) = 0;
  virtual std::optional<Address> system_export(SystemHandle handle, ExportKey key) = 0;
  virtual bool free_system_library(SystemHandle handle) = 0;
};

}  // namespace host::loader
