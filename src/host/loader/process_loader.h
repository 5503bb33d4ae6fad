// The process-wide loader: one Loader over PosixSystem, shared by everything in the process.
// It is never destroyed: modules still mapped at exit stay mapped and get no detach call, as
// libraries of the process they are.
#pragma once

#include "host/loader/loader.h"
#include "host/loader/posix_system.h"

namespace host::loader {

// Creates the process-wide loader, with `resources` as the way to find libraries stored as
// resources. Throws vesk::ConsistencyError when it exists already.
Loader& init_process_loader(PosixSystem::ResourceLookup resources);

// The process-wide loader. Throws vesk::ConsistencyError before init_process_loader().
Loader& process_loader();

}  // namespace host::loader
