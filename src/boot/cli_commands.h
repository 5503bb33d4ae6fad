// The commands behind run_command() (cli.h), one per file by area, and what they share. Each
// raises on failure; run_command() reports the error.
#pragma once

#include <string>

#include "appstate/config.h"
#include "boot/command_line.h"
#include "boot/console.h"

namespace boot::cli {

void config_show(appstate::Config& config, Console& console);
void config_set(const ConfigSet& set, appstate::Config& config, Console& console);

void job_list(appstate::Config& config, Console& console);
void job_add(const JobAdd& add, appstate::Config& config, Console& console);
void job_remove(const JobRemove& remove, appstate::Config& config, Console& console);

void buckets(appstate::Config& config, Console& console);
void ls(const Ls& ls, Console& console);
// Answers whether everything was restored.
bool restore(const Restore& restore, Console& console);

// An absolute, lexically normalised local path for `text` (relative to the current folder,
// without ".", ".." and empty segments); a folder path ends with "/" when `folder` is true.
std::string local_path(const std::string& text, bool folder);

}  // namespace boot::cli
