// Settings of the process as a whole that start-up changes once: the locale, where standard
// output and standard error go, whether the process may be dumped, and the description of the
// operating system and of the processors the process may use.
//
// These act on process-wide state (the C library's locale, descriptors 1 and 2): call them from
// the main thread during start-up, before other threads run.
#pragma once

#include <string>

namespace platform {

class File;

// Sets the locale of every category to the user's default, as the environment names it (LANG,
// LC_ALL, LC_*). False when the system doesn't know that locale; the previous one then stays.
bool set_user_locale();

// Makes descriptors 1 and 2 write into `file`, which must be open for writing (normally in append
// mode). Buffered C and C++ output is flushed first, so nothing written earlier goes to the new
// target. The file object may be closed afterwards; the descriptors keep their own references.
// IOError when the system refuses.
void redirect_std_output(File& file);

// Marks the process as not dumpable: a crash writes no core file, and other processes of the same
// user can't attach to it or read its memory. The process holds the access keys, the encryption
// password and the application password in memory. Children inherit nothing of it (exec resets
// it). IOError when the system refuses.
void forbid_core_dumps();

// Keeps the memory allocator from holding on to what the program frees: threads share at most two
// heaps, so memory freed by one thread serves the others. By default each busy thread gets a heap
// of its own, and a restore with several transfers and coding threads at once then holds far
// more than it uses at any moment (measured: 183 MB against 126 MB at the same speed).
void bound_allocator_caches();

// The operating system in one line: its name, release, version and machine joined by hyphens,
// as uname() reports them ("Linux-6.1.0-18-amd64-#1 SMP ...-x86_64").
std::string system_description();

// How many processors this process may run on (its affinity mask, else the processors online);
// at least 1.
unsigned cpu_count();

}  // namespace platform
