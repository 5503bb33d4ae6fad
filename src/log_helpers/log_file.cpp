/*
 * Names a run after its local start time and opens a fresh, exclusively created log file for it,
 * wrapped in a stream handler.
 */
#include "log_helpers/log_file.h"

#include <cerrno>
#include <ctime>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace log_helpers {

std::string run_name(double start_time) {
  std::tm tm = platform::Env::get().local_time(static_cast<std::time_t>(start_time));
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m/%Y-%m-%d @ %H%M", &tm);
  return std::string(buf, n);
}

std::shared_ptr<vesk::log::StreamHandler> make_handler(const std::string& logs_dir,
                                                       const std::string& run,
                                                       std::string* opened) {
  platform::Env& env = platform::Env::get();
  std::string base = logs_dir;
  if (base.empty() || base.back() != '/') base += '/';
  base += run;
  // The run name holds a slash itself, so cutting at the last one leaves the month's folder, for
  // example "logs/2026-12".
  platform::make_dirs(base.substr(0, base.rfind('/')), 0700);

  platform::OpenOptions options;
  options.read = false;
  options.write = true;
  options.create = true;
  options.exclusive = true;
  options.append = true;
  options.mode = 0600;
  for (int n = 0;; ++n) {
    std::string path = n == 0 ? vesk::format("%s.txt", base) : vesk::format("%s-%d.txt", base, n);
    try {
      std::shared_ptr<platform::File> file = env.open(path, options);
      if (opened) *opened = path;
      return std::make_shared<vesk::log::StreamHandler>(std::move(file), kLogFileFormat);
    } catch (const vesk::IOError& e) {
      // Only a taken name leads to the next number. Any other error, such as a refused permission,
      // would probably meet every number and keep this loop going.
      if (e.code() != EEXIST) throw;
    }
  }
}

}  // namespace log_helpers
