/*
 * Holds one Loader and its PosixSystem behind a function-local pointer, which init_process_loader
 * sets once and process_loader reads.
 */
#include "host/loader/process_loader.h"

#include <memory>

#include "vesk/errors.h"

namespace host::loader {
namespace {

struct ProcessLoader {
  explicit ProcessLoader(PosixSystem::ResourceLookup resources)
      : system(std::move(resources)), loader(system) {}
  // Declared before the loader, which is constructed from it: members are initialised in
  // declaration order.
  PosixSystem system;
  Loader loader;
};

// Deliberately never destroyed (see the header): released with the process.
ProcessLoader*& instance() {
  static ProcessLoader* process_loader = nullptr;
  return process_loader;
}

}  // namespace

Loader& init_process_loader(PosixSystem::ResourceLookup resources) {
  if (instance()) throw vesk::ConsistencyError("The process loader exists already");
  // The pointer is stored only after construction succeeds, so an exception leaves it null.
  instance() = std::make_unique<ProcessLoader>(std::move(resources)).release();
  return instance()->loader;
}

Loader& process_loader() {
  if (!instance()) throw vesk::ConsistencyError("The process loader is not set up");
  return instance()->loader;
}

}  // namespace host::loader
