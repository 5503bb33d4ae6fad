// The process's set-up of the OpenSSL library.
#pragma once

namespace vesk::crypto {

// Initialises OpenSSL without the clean-up it would otherwise run at exit. Daemon threads (a
// transfer's worker, request threads) may still be ending, or using the library, while the
// process exits: after that clean-up an ending thread's per-thread state (its error queue) is
// lost, and a thread still using the library meets freed globals. The memory is the system's
// again when the process ends. Call first thing in main(), before any other use of the library;
// later calls change nothing. RuntimeError when the library can't be initialised.
void init_library();

}  // namespace vesk::crypto
