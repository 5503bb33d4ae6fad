// The commands of the command line (command_line.h), run after the entry has applied the
// settings:
//
//   config show            the settings, secrets masked
//   config set KEY VALUE   one setting; secrets from standard input or a hidden prompt
//   job list|add|remove    the backup jobs
//   buckets                the account's buckets
//   ls [PATH]              a folder of the target, through the target file system
//   restore PATH DEST      a file or a folder of the target, downloaded and decoded to DEST
//   validate               every folder of the target listed, so that the file database's
//                          records match what the target holds
//
// Commands that change the settings or read the bucket (buckets, ls, restore, validate) ask for
// the application password first when one is set; those that change the settings save through
// Config::edit (so the file is replaced whole, and only when something changed). config show and
// job list need no password: they show no secret and nothing the bucket holds.
// Output goes to console.out; a failure is reported on console.err as "brenvik: <reason>" and
// logged on "main" with the error, and the command answers 1. Secrets never reach the output,
// the messages or the log.
#pragma once

#include "appstate/config.h"
#include "cli/command_line.h"
#include "cli/console.h"

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitError = 255;

// Runs `command` on the calling thread against `config`, which must have been applied there.
// Answers the exit status: 0 done, 1 failed.
int run_command(const Command& command, appstate::Config& config, Console& console);

// The line that tells the user why something failed: the storage service's box text for its
// errors, else the error's message. Raw text: write it through vesk::escape_control.
std::string describe_failure(const std::exception_ptr& error);

}  // namespace cli
