// The log file of one run, in the folder "logs" of the settings folder:
// "<logs>/2026-12/2026-12-15 @ 1330.txt", or "… @ 1330-1.txt", "-2" and so on when that name is
// taken (two runs started in the same minute). Each record is one line
// "%(timestamp_str)s %(level_name)s-%(logger_name)s: %(full_message)s\n" in UTF-8, written with
// one unbuffered write.
#pragma once

#include <memory>
#include <string>

#include "vesk/log/handlers.h"

namespace log_helpers {

inline constexpr const char* kLogFileFormat =
    "%(timestamp_str)s %(level_name)s-%(logger_name)s: %(full_message)s\n";

// The run name for a start time: "%Y-%m/%Y-%m-%d @ %H%M" in local time.
std::string run_name(double start_time);

// A handler writing to a new log file for `run` under `logs_dir`, creating the folders it needs.
// The file is created exclusively, so two processes never share one. Logs name the user's files,
// so what is created here is its owner's only: folders 0700, the file 0600. `opened`, when given,
// receives the file's path.
std::shared_ptr<vesk::log::StreamHandler> make_handler(const std::string& logs_dir,
                                                       const std::string& run,
                                                       std::string* opened = nullptr);

}  // namespace log_helpers
