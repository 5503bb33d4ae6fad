// Settings of the process as a whole that start-up changes once: the locale, where standard
// output and standard error go, whether the process may be dumped, and the description of the
// operating system and of the processors the process may use.
//
// These act on process-wide state (the C library's locale, descriptors 1 and 2): call them from
// the main thread during start-up, before other threads run.
#pragma once

#include <cstddef>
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

namespace platform {

// Descriptors 1 and 2 diverted into a pipe that the program reads itself (the boot log). Made on
// the main thread during start-up; read() may then be called from one other thread.
class OutputDiversion {
 public:
  // Flushes buffered output, keeps a copy of descriptor 2 as it was and points 1 and 2 at a new
  // pipe. IOError when the system refuses (the descriptors are then as they were).
  OutputDiversion();
  ~OutputDiversion();
  OutputDiversion(const OutputDiversion&) = delete;
  OutputDiversion& operator=(const OutputDiversion&) = delete;

  // Waits until something was written to 1 or 2 and answers it (never empty). An empty answer
  // only when the pipe can't be read any more.
  std::string read();
  // Points 1 and 2 at `file` from now on (what waits in the pipe still has to be read).
  void point_at(File& file);
  // Points 1 and 2 at /dev/null from now on.
  void point_at_null();
  // What descriptor 2 was before the diversion (close-on-exec); stays open.
  int original_stderr() const { return original_stderr_; }

 private:
  int read_end_ = -1;
  int original_stderr_ = -1;
};

}  // namespace platform
