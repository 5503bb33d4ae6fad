// A module: one PE32 image mapped by the Loader, and the handle through which images hold the
// libraries they import.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "host/loader/byte_view.h"
#include "host/loader/exports.h"
#include "host/loader/system_ops.h"

namespace host::loader {

class Module;

// A library an image imports: a module this loader mapped, or one the system loaded. The tag
// says which; no search of the module list is needed to tell them apart.
using LibraryHandle = std::variant<Module*, SystemHandle>;

// Owned by its Loader, which creates, lists and destroys it; callers get references that stay
// valid until the module is released. Not safe for concurrent use.
class Module {
 public:
  Module(std::string name, MappedImage image, std::uint32_t nt_offset)
      : name_(std::move(name)), image_(image), nt_offset_(nt_offset) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The name it is listed under: as spelled by the first load or import that mapped it.
  const std::string& name() const { return name_; }
  Address base() const { return image_.base(); }
  std::uint32_t size() const { return image_.size(); }
  int reference_count() const { return references_; }
  // True once the entry point accepted the process attach; its detach is then due on release.
  bool initialized() const { return initialized_; }
  // Every library of the import table, in import-table order.
  const std::vector<LibraryHandle>& dependencies() const { return dependencies_; }
  const MappedImage& image() const { return image_; }

 private:
  friend class Loader;

  std::string name_;
  MappedImage image_;
  std::uint32_t nt_offset_;
  std::vector<LibraryHandle> dependencies_;
  bool initialized_ = false;
  Address entry_ = 0;  // the entry point, once initialized
  int references_ = 1;
  ExportTable exports_;
};

}  // namespace host::loader
