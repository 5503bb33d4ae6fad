/*
 * Builds the table that gives each named start-up stage its function. The stages hand results to
 * each other through process-wide state, such as the boot log, the native modules and the stamped
 * revision, not through return values. The entry stage then runs the application and turns its
 * status into an exit request.
 */
#include "boot/stages.h"

#include "boot/boot_log.h"
#include "boot/metadata.h"
#include "cli/command_line.h"
#include "host/loader/process_loader.h"
#include "host/native_import.h"
#include "platform/desktop.h"
#include "platform/env.h"

namespace boot {

bool started_from_launcher(const std::vector<std::string>& args) {
  cli::CommandLine line;
  try {
    line = cli::parse_command_line(args);
  } catch (const cli::UsageError&) {
    return false;  // the usage goes to whoever started it
  }
  if (line.command || line.job || line.help || line.version) return false;
  platform::Env& env = platform::Env::get();
  // Both streams have to be off a terminal: after `brenvik 2>err.txt` in a shell, descriptor 1 is
  // still a terminal and the answer is false.
  return platform::display_named() && !env.isatty(1) && !env.isatty(2);
}

namespace {

// Answers a view of the bundle's own bytes, not a copy. A BundleError counts as a library that was
// not found.
std::optional<std::span<const std::byte>> bundled_library(std::string_view name) {
  try {
    std::optional<std::string_view> data = host::own_bundle().find(name);
    if (!data) return std::nullopt;
    return std::as_bytes(std::span(data->data(), data->size()));
  } catch (const host::BundleError&) {
    return std::nullopt;
  }
}

}  // namespace

std::map<std::string, std::string> native_module_map() {
  return {{"probe", "probe.so"}};
}

std::map<std::string, host::Stage> boot_stages(const EntryHooks& hooks) {
  std::map<std::string, host::Stage> stages;
  stages["boot_stdout"] = [](const host::HostState& state) {
    if (started_from_launcher(state.args)) BootLog::install(boot_log_name(state.module_path));
  };
  stages["boot_resdll"] = [](const host::HostState&) {
    host::install_native_modules(native_module_map());
    // The image loader finds the libraries that mapped images import in the bundle too.
    host::loader::init_process_loader(bundled_library);
  };
  stages["revision_stamp"] = [](const host::HostState&) { stamp_revision(kRevision); };
  // The hooks are captured by copy, because the stage runs after boot_stages() has returned.
  stages["__main__"] = [hooks](const host::HostState& state) {
    const std::string argv0 = state.module_path.empty() ? "brenvik" : state.module_path;
    int status = run_entry(state.args, hooks, argv0);
    if (status != 0) throw host::ExitRequest{status};
  };
  return stages;
}

}  // namespace boot
