// The in-memory module loader: maps PE32 (32-bit x86) DLL images from bytes held in memory into
// fresh address ranges, applies their base relocations, links their imports (to modules it has
// mapped, to further libraries stored as resources, or to system libraries), sets section
// protections, calls their entry points and answers export lookups.
//
// Each Loader keeps one list of the modules it mapped, keyed by name without regard to ASCII case,
// newest first, with reference counts: every library is mapped once and shared by all its users.
// A module enters the list only once its load has fully succeeded.
//
// Failures throw LoadError, whose code() is the Windows error code the image's own loader would
// leave as the thread's last error; last_error() keeps it too. A failed load leaves nothing
// behind: its range is released, and each library it had acquired has given back its reference
// (one mapped only for it is released in turn).
//
// Not safe for concurrent use: callers serialise all use of a Loader (the host calls it from one
// thread at a time). Entry points run on the calling thread, inside the loader's call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/loader/load_error.h"
#include "host/loader/module.h"
#include "host/loader/pe_headers.h"
#include "host/loader/system_ops.h"

namespace host::loader {

class Loader {
 public:
  // `ops` must outlive the loader.
  explicit Loader(SystemOps& ops) : ops_(ops) {}
  // Releases every module still listed, newest first (entry point detach included).
  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // Maps `image` (the bytes of a DLL file) and lists it as `name`. When a module of that name is
  // already listed, returns it with one more reference and does not look at `image`. Throws
  // LoadError: kErrorBadFormat for a malformed image, kErrorNotEnoughMemory when no range can be
  // reserved, the failed acquisition's code when an imported library is missing,
  // kErrorProcNotFound when an imported function is missing, 0 when the entry point refuses the
  // process attach (no detach is called then).
  Module& load(std::string_view name, std::span<const std::byte> image);

  // The address of an export of `module`, or nothing (see ExportTable::find). Throws LoadError
  // (kErrorBadFormat) for an export table that lies outside the image.
  std::optional<Address> find_export(Module& module, std::string_view name);
  std::optional<Address> find_export(Module& module, std::uint16_t ordinal);

  // A library for an image's import: a listed module (one more reference), else a library stored
  // as a resource of that name, mapped and listed under the name as given here, else a system
  // library. Throws LoadError as load() does, or with the system loader's code.
  LibraryHandle acquire(std::string_view name);

  // Gives back one reference of `handle`. A module whose count reaches 0 is unlinked and released
  // (detach, its own libraries, its range). A system library goes to the system's free. False for
  // a module that is not listed, or when the system's free fails.
  bool release(LibraryHandle handle) noexcept;

  // The code of the last failure.
  std::uint32_t last_error() const { return last_error_; }

  // The listed module of that name (ASCII case ignored), or null.
  Module* find(std::string_view name) const;
  // The listed modules, newest first.
  std::vector<const Module*> modules() const;

 private:
  Module& load_new(std::string_view name, std::span<const std::byte> image);
  Reservation reserve(const pe::Headers& headers);
  void link_imports(Module& module);
  void bind_thunks(Module& module, LibraryHandle library, const std::string& library_name,
                   std::uint32_t lookup_rva, std::uint32_t address_rva);
  std::optional<Address> lookup(LibraryHandle library, ExportKey key);
  void call_attach(Module& module, std::uint32_t entry_point);
  // Tears a module down: detach when initialized, its libraries given back first to last, its
  // range released. Does not unlink it.
  void release_module(Module& module) noexcept;

  SystemOps& ops_;
  std::list<std::unique_ptr<Module>> modules_;  // newest first
  std::vector<std::string> loading_;            // names being loaded, to refuse import cycles
  std::uint32_t last_error_ = 0;
};

}  // namespace host::loader
