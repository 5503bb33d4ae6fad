// Native modules held in the resource bundle, loaded from memory (platform/memory_library.h):
// nothing is written to disk. Nothing the program needs to start is a native module; they are
// extras that a command imports when it is asked for them.
//
// The module map (module name -> bundle entry) is installed once at start-up by the boot stage
// "boot_resdll". Loaded libraries are listed by library name (ASCII case ignored) and shared:
// two modules served by one library load it once.
//
// Not for concurrent use: call from one thread at a time.
#pragma once

#include <map>
#include <string>

#include "host/bundle.h"
#include "host/native_module.h"
#include "vesk/errors.h"

namespace host {

using vesk::Error;
VESK_DECLARE_ERROR(ImportError, Error);

// Installs the map from a module's full name to the bundle entry that holds its library.
void install_native_modules(std::map<std::string, std::string> map);
const std::map<std::string, std::string>& native_modules();

// Loads the library of entry `resource` from `bundle` (listed as `library`), finds its function
// `init` and initialises the module under `module_name`. ImportError:
//   "FindResource failed to find <resource>", "MemoryLoadLibrary failed loading <library>"
//   (the loader's reason follows), "Could not find function <init>", or the module refused.
// A library loaded for a module whose function is missing is unloaded again.
const brenvik_native_module& import_module(const Bundle& bundle, const std::string& resource,
                                           const std::string& init, const std::string& module_name,
                                           const std::string& library);

// The module `module_name` from the installed map, through import_module (init name: "init" and
// the name's last component). ImportError "can't find module <name>" when the map lacks it.
const brenvik_native_module& import_native(const Bundle& bundle, const std::string& module_name);

// How many libraries are loaded (for the tests).
std::size_t loaded_native_libraries();

}  // namespace host
