/*
 * Takes a module from raw bytes to a listed, initialized library and back again. load returns a
 * listed module or hands over to load_new, which reserves a range, lays the image out, links it
 * and calls its entry point. Linking calls acquire, which may call load again, so loads nest as
 * deep as the imports do. The module list, the reference counts and the names in progress are
 * shared by these nested calls. Teardown runs through release_module, whether after a failure, a
 * last release or the loader's end.
 */
#include "host/loader/loader.h"

#include <algorithm>
#include <new>

#include "host/loader/image_layout.h"

namespace host::loader {
namespace {

// Keeps `name` on the list of loads in progress for the scope's life.
class LoadingScope {
 public:
  LoadingScope(std::vector<std::string>& loading, std::string_view name) : loading_(loading) {
    loading_.emplace_back(name);
  }
  // Nested loads finish in reverse order, so the last entry is this scope's own. A copied scope
  // would remove a second name, which is why copying is deleted.
  ~LoadingScope() { loading_.pop_back(); }
  LoadingScope(const LoadingScope&) = delete;
  LoadingScope& operator=(const LoadingScope&) = delete;

 private:
  std::vector<std::string>& loading_;
};

std::string quoted(std::string_view text) {
  std::string out("'");
  out.append(text);
  out.append("'");
  return out;
}

}  // namespace

Loader::~Loader() {
  // Takes the front afresh each round, because releasing one module can remove its dependencies
  // from the list as well. Importers stand ahead of the libraries they acquired, so they detach
  // while those are still mapped. Reference counts are not consulted here.
  while (!modules_.empty()) {
    std::unique_ptr<Module> newest = std::move(modules_.front());
    modules_.pop_front();
    release_module(*newest);
  }
}

Module& Loader::load(std::string_view name, std::span<const std::byte> image) {
  if (Module* listed = find(name)) {
    ++listed->references_;
    return *listed;
  }
  try {
    return load_new(name, image);
  } catch (const LoadError& e) {
    if (e.code() != 0) last_error_ = e.code();  // an entry point's refusal sets no code
    throw;
  } catch (const std::bad_alloc&) {
    // Memory exhaustion is turned into a LoadError, so that callers see it in the same form as a
    // failed reservation.
    last_error_ = kErrorNotEnoughMemory;
    throw LoadError(kErrorNotEnoughMemory,
                    std::string("Out of memory while loading ").append(quoted(name)));
  }
}

Module& Loader::load_new(std::string_view name, std::span<const std::byte> image) {
  const ByteView input(image);
  // Headers are checked before anything is reserved, so an image refused here needs no cleanup.
  const pe::Headers headers = pe::read_headers(input);
  // Hardening: an image that imports itself, directly or through others, would otherwise be
  // mapped again and again until the stack runs out.
  for (const std::string& loading : loading_) {
    // A module is listed only after its load succeeds, so find can't see one in progress. If A
    // imports B and B imports A, the second load of A reaches this point and is stopped by the
    // name still in loading_.
    if (compare_ignoring_case(loading, name) == 0) {
      throw_bad_format(std::string("import cycle through ").append(quoted(name)));
    }
  }
  const LoadingScope scope(loading_, name);
  const Reservation range = reserve(headers);
  std::unique_ptr<Module> module;
  try {
    module = std::make_unique<Module>(std::string(name), MappedImage(range.address, range.memory),
                                      headers.nt_offset);
  } catch (...) {
    // No Module owns the range yet, so it is released directly; from the next block on,
    // release_module does that.
    ops_.release(range.address);
    throw;
  }
  try {
    // Each step relies on the ones before it: fixups need the copied bytes, import addresses are
    // written while pages are still writable, and the entry point runs last, with code pages
    // executable and imports bound.
    copy_image(ops_, module->image_, input, headers);
    relocate(module->image_, headers);
    link_imports(*module);
    protect_sections(ops_, module->image_, headers);
    call_attach(*module, headers.entry_point);
  } catch (...) {
    // Fits a failure at any step: detach is sent only if attach succeeded, and dependencies_ holds
    // just the libraries acquired so far.
    release_module(*module);
    throw;
  }
  modules_.push_front(std::move(module));
  return *modules_.front();
}

Reservation Loader::reserve(const pe::Headers& headers) {
  // At the preferred base the delta is 0 and relocate has nothing to do; any other free range is
  // the second choice.
  std::optional<Reservation> range = ops_.reserve(headers.image_base, headers.size_of_image);
  if (!range) range = ops_.reserve(std::nullopt, headers.size_of_image);
  if (!range) throw LoadError(kErrorNotEnoughMemory, "No address range free for the image");
  // Bounds checks use the span's size while the layout uses SizeOfImage, so the two must agree.
  if (range->memory.size() != headers.size_of_image) {
    ops_.release(range->address);
    throw LoadError(kErrorNotEnoughMemory, "Reserved range has the wrong size");
  }
  return *range;
}

void Loader::link_imports(Module& module) {
  MappedImage& image = module.image_;
  const pe::DataDirectory dir = pe::data_directory(image, module.nt_offset_, pe::kDirectoryImport);
  if (dir.size == 0) return;
  if (dir.rva >= image.size()) throw_bad_format("import directory outside the image");
  // The descriptor array ends at a descriptor without a name, or where the image ends.
  for (std::uint64_t at = dir.rva; image.fits(at, pe::kImportDescriptorSize);
       at += pe::kImportDescriptorSize) {
    const std::uint32_t name_rva = image.u32(at + pe::kImpName, "import descriptor");
    if (name_rva == 0) break;
    const std::string library(image.c_string(name_rva, "imported library name"));
    // Room first, so that an acquired library always has its slot and is given back on failure.
    module.dependencies_.reserve(module.dependencies_.size() + 1);
    const LibraryHandle handle = acquire(library);
    module.dependencies_.push_back(handle);
    const std::uint32_t original = image.u32(at + pe::kImpOriginalFirstThunk, "import descriptor");
    const std::uint32_t first = image.u32(at + pe::kImpFirstThunk, "import descriptor");
    // Without a separate lookup table the address table holds the lookup entries itself.
    // bind_thunks then reads and writes the same slots, which works because it reads each entry
    // before replacing it.
    bind_thunks(module, handle, library, original != 0 ? original : first, first);
  }
}

void Loader::bind_thunks(Module& module, LibraryHandle library, const std::string& library_name,
                         std::uint32_t lookup_rva, std::uint32_t address_rva) {
  MappedImage& image = module.image_;
  for (std::uint64_t slot = 0;; slot += 4) {
    const std::uint32_t entry = image.u32(lookup_rva + slot, "import lookup table");
    if (entry == 0) return;
    ExportKey key;
    std::string wanted;
    // The top bit marks an import by ordinal, held in the low 16 bits: 0x80000010 asks for ordinal
    // 16. Otherwise the entry is the RVA of a two-byte hint followed by the name, hence the + 2
    // below.
    if (entry & 0x80000000u) {
      key = static_cast<std::uint16_t>(entry & 0xFFFF);
      wanted.append("ordinal ").append(std::to_string(entry & 0xFFFF));
    } else {
      const std::string_view name = image.c_string(std::uint64_t{entry} + 2, "imported name");
      key = name;
      wanted = quoted(name);
    }
    const std::optional<Address> address = lookup(library, key);
    if (!address) {
      std::string message(quoted(library_name));
      message.append(" has no export ").append(wanted);
      throw LoadError(kErrorProcNotFound, std::move(message));
    }
    image.put_u32(address_rva + slot, *address, "import address table");
  }
}

// Mapped modules are unknown to the system, so their exports are looked up in their own tables.
std::optional<Address> Loader::lookup(LibraryHandle library, ExportKey key) {
  if (Module* const* module = std::get_if<Module*>(&library)) {
    return (*module)->exports_.find((*module)->image_, (*module)->nt_offset_, key);
  }
  return ops_.system_export(std::get<SystemHandle>(library), key);
}

void Loader::call_attach(Module& module, std::uint32_t entry_point) {
  // initialized_ stays false on this path, so no detach is sent later either.
  if (entry_point == 0) return;  // a library without an entry point
  if (ops_.call_entry(module.base() + entry_point, module.base(), kProcessAttach) == 0) {
    std::string message("The entry point of ");
    message.append(quoted(module.name())).append(" refused to initialise");
    throw LoadError(0, std::move(message));
  }
  // Set after a successful attach only, since release_module uses initialized_ to decide whether a
  // detach is due.
  module.entry_ = module.base() + entry_point;
  module.initialized_ = true;
}

std::optional<Address> Loader::find_export(Module& module, std::string_view name) {
  return lookup(&module, name);
}

std::optional<Address> Loader::find_export(Module& module, std::uint16_t ordinal) {
  return lookup(&module, ordinal);
}

// The order is a precedence: a library stored as a resource is chosen over a system library of the
// same name.
LibraryHandle Loader::acquire(std::string_view name) {
  if (Module* listed = find(name)) {
    ++listed->references_;
    return listed;
  }
  if (auto resource = ops_.find_resource(name)) return &load(name, *resource);
  SystemLoad system = ops_.load_system_library(std::string(name));
  if (!system.handle) {
    // Recorded here as well as in load, because acquire can be called directly, without load's
    // handler around it.
    last_error_ = system.error;
    std::string message("Library ");
    message.append(quoted(name)).append(" not found");
    throw LoadError(system.error, std::move(message));
  }
  return *system.handle;
}

bool Loader::release(LibraryHandle handle) noexcept {
  if (const SystemHandle* system = std::get_if<SystemHandle>(&handle)) {
    return ops_.free_system_library(*system);
  }
  Module* module = std::get<Module*>(handle);
  // Compares pointers without following them, so a handle to a module already gone is answered
  // with false instead of being read.
  auto it = std::find_if(modules_.begin(), modules_.end(),
                         [module](const auto& listed) { return listed.get() == module; });
  if (it == modules_.end()) return false;
  if (--module->references_ > 0) return true;
  std::unique_ptr<Module> owned = std::move(*it);
  // Unlinked before teardown, so that neither the detach call nor the nested releases can find a
  // module that is going away.
  modules_.erase(it);
  release_module(*owned);
  return true;
}

void Loader::release_module(Module& module) noexcept {
  // Detach comes first because the entry point may still call into its imported libraries. The
  // range goes last, as the detach code runs inside it.
  if (module.initialized_) {
    ops_.call_entry(module.entry_, module.base(), kProcessDetach);
    module.initialized_ = false;
  }
  for (const LibraryHandle& library : module.dependencies_) release(library);
  module.dependencies_.clear();
  ops_.release(module.base());
}

Module* Loader::find(std::string_view name) const {
  for (const auto& module : modules_) {
    if (compare_ignoring_case(module->name(), name) == 0) return module.get();
  }
  return nullptr;
}

std::vector<const Module*> Loader::modules() const {
  std::vector<const Module*> out;
  // The pointers are borrowed: each is valid only until its module is released.
  for (const auto& module : modules_) out.push_back(module.get());
  return out;
}

}  // namespace host::loader
