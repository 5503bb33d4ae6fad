// The commands behind run_command() (cli.h), one per file by area, and what they share. Each
// raises on failure; run_command() reports the error.
#pragma once

#include <string>
#include <string_view>

#include "appstate/config.h"
#include "cli/command_line.h"
#include "cli/console.h"

namespace cli {

void config_show(appstate::Config& config, Console& console);
void config_set(const ConfigSet& set, appstate::Config& config, Console& console);

void job_list(appstate::Config& config, Console& console);
void job_add(const JobAdd& add, appstate::Config& config, Console& console);
// Also removes the job's scheduled task and its run record.
void job_remove(const JobRemove& remove, appstate::Config& config, Console& console);
// Renames the job and moves its scheduled task to the new name with the same timing.
void job_rename(const JobRename& rename, appstate::Config& config, Console& console);
// Schedules the job with the system's scheduler (scheduler/backends.h), or removes its task.
void job_schedule(const JobSchedule& schedule, appstate::Config& config, Console& console);
// Sets a job's setting (the deletion limit) and shows the job's new value.
void job_set(const JobSet& set, appstate::Config& config, Console& console);

void buckets(appstate::Config& config, Console& console);
void ls(const Ls& ls, Console& console);
// Answers whether everything was restored.
bool restore(const Restore& restore, Console& console);
// Lists every folder of the target breadth-first: each listing brings the file database's
// records in line with what the folder holds (records of items that are gone are removed, items
// without a record get one that makes the next run upload them). Progress on standard error when
// it is a terminal; a summary of what changed on console.out. Ctrl-C stops between folders.
void validate(Console& console);
// Downloads and decodes the stored files below the path (or a random share of them) and checks
// them (backup_logic/verify.h): one line per file on console.out ("OK" or "FAILED" and why),
// then the totals. Progress on standard error when it is a terminal; Ctrl-C stops between files.
// Answers whether every file checked was sound and the check ran to its end.
bool verify(const Verify& verify, Console& console);

// Checks what the program carries: its resource bundle (checksum, start-up list, launcher,
// credits, images) and each native module it can import (loaded from memory, its own check run);
// one line per check ("OK" or "FAILED" and why). Answers whether all passed.
bool self_check(Console& console);
// Makes the program a launcher of the user's desktop: the bundle's desktop file, running this
// executable where it lies, into $XDG_DATA_HOME/applications (else ~/.local/share), and the
// application icon into the desktop's icon theme folder. Written files replace earlier ones.
void install_launcher(Console& console);
// `desktop_file` with its Exec= line running `program` (quoted for the launcher); ValueError
// for a path that no launcher can run.
std::string launcher_for(std::string_view desktop_file, const std::string& program);

// An absolute, lexically normalised local path for `text` (relative to the current folder,
// without ".", ".." and empty segments); a folder path ends with "/" when `folder` is true.
std::string local_path(const std::string& text, bool folder);

}  // namespace cli
