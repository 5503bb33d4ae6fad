/*
 * Imports native modules by finding a library's image in the bundle, loading it from memory and
 * calling the module's init function. import_native turns a module name into a bundle entry and an
 * init name, and import_module does the rest. Both work on one registry, where modules served by
 * the same library share an entry and its reference count.
 */
#include "host/native_import.h"

#include <list>
#include <memory>

#include "platform/memory_library.h"
#include "vesk/immortal.h"

namespace host {

namespace {

struct Loaded {
  std::unique_ptr<platform::MemoryLibrary> library;
  int references = 0;
};

struct Registry {
  std::map<std::string, std::string> modules;
  std::map<std::string, Loaded> libraries;  // by bundle_name(library)
  // A list never moves its elements, so pointers to earlier names survive later imports; a vector
  // could move short strings along with their characters.
  std::list<std::string> module_names;      // the names given to init functions, kept for good
};

// Loaded libraries stay loaded for the life of the process.
Registry& registry() {
  return vesk::immortal<Registry>();
}

}  // namespace

void install_native_modules(std::map<std::string, std::string> map) {
  registry().modules = std::move(map);
}

const std::map<std::string, std::string>& native_modules() {
  return registry().modules;
}

const brenvik_native_module& import_module(const Bundle& bundle, const std::string& resource,
                                           const std::string& init, const std::string& module_name,
                                           const std::string& library) {
  std::optional<std::string_view> image = bundle.find(resource);
  if (!image) throw ImportError("FindResource failed to find " + resource);
  const std::string key = bundle_name(library);
  // Creates an empty entry for a library not seen before, which is why a failed load has to erase
  // it again.
  Loaded& loaded = registry().libraries[key];
  if (!loaded.library) {
    try {
      loaded.library = std::make_unique<platform::MemoryLibrary>(library, *image);
    } catch (const vesk::Error& e) {
      registry().libraries.erase(key);
      std::string message = "MemoryLoadLibrary failed loading " + library;
      message.append(": ");
      message.append(e.what());
      throw ImportError(message);
    }
  }
  ++loaded.references;
  auto function = reinterpret_cast<brenvik_native_init>(loaded.library->symbol(init));
  if (function == nullptr) {
    // A first import goes from 0 to 1 and back to 0, unloading the library; if another module
    // already holds it, the count goes from 1 to 2 and back, and it stays.
    if (--loaded.references == 0) registry().libraries.erase(key);
    throw ImportError("Could not find function " + init);
  }
  const char* name = registry().module_names.emplace_back(module_name).c_str();
  const brenvik_native_module* module = function(name);
  if (module == nullptr || module->abi != BRENVIK_NATIVE_MODULE_ABI) {
    throw ImportError("The native module " + module_name + " refused to start");
  }
  return *module;
}

const brenvik_native_module& import_native(const Bundle& bundle, const std::string& module_name) {
  auto found = registry().modules.find(module_name);
  if (found == registry().modules.end()) {
    throw ImportError("can't find module " + module_name);
  }
  // "a.b" gives "initb", and a name without a dot, such as "a", gives "inita".
  const std::size_t dot = module_name.rfind('.');
  std::string init = "init";
  init.append(dot == std::string::npos ? module_name : module_name.substr(dot + 1));
  // The bundle entry doubles as the library name, so modules mapped to the same entry share one
  // loaded library.
  return import_module(bundle, found->second, init, module_name, found->second);
}

std::size_t loaded_native_libraries() {
  return registry().libraries.size();
}

}  // namespace host
