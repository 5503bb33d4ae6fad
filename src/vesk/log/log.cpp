#include "vesk/log/log.h"

#include "platform/env.h"
#include "vesk/threads/ident.h"
#include "vesk/utf8.h"

namespace vesk::log {

Logger::Logger(std::string name, std::shared_ptr<LogHandler> parent, int min_level)
    : LogHandler(min_level),
      name_(std::move(name)),
      parent_(parent ? std::move(parent) : root_log()) {}

Logger::Logger(std::string name, std::shared_ptr<LogHandler> parent, std::string_view min_level)
    : Logger(std::move(name), std::move(parent), parse_level(min_level)) {}

void Logger::log(int level, std::exception_ptr exc, std::string_view fmt,
                 const std::vector<FmtArg>* args) const {
  if (level < min_level()) return;
  // The whole message is escaped, not only its arguments: a message given without arguments is
  // often outside text itself (an error's text). The program's own log formats are single lines;
  // the lines of a traceback are added later, by the record (traceback.h escapes what goes in).
  std::string message = args ? format_args(fmt, *args) : std::string(fmt);
  LogRecord record(*this, level, escape_control(message), std::move(exc),
                   platform::Env::get().now(), threads::current_thread_name(),
                   threads::is_main_thread());
  parent_->handle_rec(record);
}

NullLogger::NullLogger() : Logger("null", std::make_shared<NullHandler>(), CRITICAL + 1) {}

}  // namespace vesk::log
