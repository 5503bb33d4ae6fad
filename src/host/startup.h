// The executable's start-up sequence, before any of the application runs:
//
//   1. prepare: find the resource bundle and check it, read its start-up list "CODE" and obtain
//      the executable's own path (a failing path query is shown and start-up goes on with an
//      empty path); a missing or damaged bundle or list shows the error box and ends the process
//      with 255 at once;
//   2. when the list's flag word is not 0, make standard input, output and error unbuffered (in
//      that order);
//   3. keep the program's name (its own path) and its arguments for the stages;
//   4. run the boot stages that the list names, in order (run_stages below).
//
// The start-up list "CODE" (integers little-endian): flag word (4 bytes, not 0 asks for
// unbuffered standard streams), payload length N (4), payload: the names of the boot stages, one
// per line; bytes after the payload are ignored.
//
// Everything here runs on the main thread, once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/bundle.h"

namespace host {

struct StartupList {
  std::uint32_t flags = 0;
  std::vector<std::string> stages;
};

// Reads "CODE". BundleError (damaged) when it is shorter than its header says, or its payload
// is not a list of stage names (letters, digits, '_', '-', '#', '.' and spaces, one per line).
StartupList read_startup_list(std::string_view code);
// The bytes of "CODE" for `list`.
std::string write_startup_list(const StartupList& list);

// Asked of a stage to end the process with `status` (the application's exit status); the stages
// after it don't run.
struct ExitRequest {
  int status = 0;
};

// What the stages get from the host.
struct HostState {
  std::string module_path;        // the executable's own path; empty when it could not be obtained
  std::vector<std::string> args;  // the arguments after the program's name, unchanged
  const Bundle* bundle = nullptr;
};

// A boot stage: raises an error (any std::exception) when it fails, ExitRequest to end the
// process.
using Stage = std::function<void(const HostState&)>;

// The operations start-up needs from the system; the tests replace them.
struct HostSystem {
  std::function<std::span<const std::byte>()> bundle_bytes = embedded_bundle_bytes;
  // The executable's path; empty with errno set when the system doesn't say.
  std::function<std::string()> module_path;
  std::function<void(int code, const std::string& text)> show_error_box;
  std::function<void()> make_streams_unbuffered;
  // Reports a stage's failure once (by default a line on standard error).
  std::function<void(const std::string& stage, const std::exception* error)> report_failure;
};

// The system's own operations: /proc/self/exe, the error box of error_box.h, setvbuf, standard
// error.
HostSystem posix_host_system();

// Runs the stages named in `list`, in order, each once. A stage that fails (an error, or a name
// that `stages` does not hold) is reported once through `system.report_failure` and the next
// stage still runs; the result is then 255. An ExitRequest ends the run at once with its status.
// Otherwise the result is 0.
int run_stages(const StartupList& list, const std::map<std::string, Stage>& stages,
               const HostState& state, HostSystem& system);

// The whole sequence; answers the process's exit status.
int run_host(int argc, char** argv, const std::map<std::string, Stage>& stages, HostSystem& system);

}  // namespace host
