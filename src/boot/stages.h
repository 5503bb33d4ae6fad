// The boot stages of this program, by the names that the start-up list of its resource bundle
// gives them (host/startup.h runs them in the list's order):
//
//   boot_stdout     the desktop program started from a launcher: standard output and error go
//                   into the boot log (boot_log.h), beside the executable until the entry moves
//                   it into the settings folder
//   boot_resdll     the native modules that the bundle carries, by module name; the image loader's
//                   libraries held as resources come from the bundle
//   revision_stamp  the build's revision into the metadata (metadata.h)
//   __main__        the application's entry (entry.h); a status other than 0 ends the process
//                   with that status
#pragma once

#include <map>
#include <string>
#include <vector>

#include "boot/entry.h"
#include "host/startup.h"

namespace boot {

std::map<std::string, host::Stage> boot_stages(const EntryHooks& hooks);

// Whether `args` start the desktop program (no command, no job, no --help or --version) with a
// display named and neither standard output nor standard error a terminal: a start from the
// desktop's launcher, where nobody reads what the program writes there.
bool started_from_launcher(const std::vector<std::string>& args);

// The native modules this build carries: module name -> bundle entry.
std::map<std::string, std::string> native_module_map();

}  // namespace boot
