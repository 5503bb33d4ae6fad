/*
 * Writes filled log lines to their outputs and fans records out to several handlers. The handler
 * list is copy-on-write: add() and remove() swap in a new vector under the mutex, and process()
 * holds the mutex only to take the current pointer.
 */
#include "vesk/log/handlers.h"

#include <algorithm>

#include "platform/env.h"
#include "vesk/immortal.h"
#include "vesk/utf8.h"

namespace vesk::log {

// The lambda's copy of the pointer keeps the file object alive as long as the writer exists.
StreamHandler::StreamHandler(std::shared_ptr<platform::File> file, std::string format,
                             int min_level)
    : StreamHandler([file](std::string_view line) { file->write(line); }, std::move(format),
                    min_level) {}

void StreamHandler::process(const LogRecord& record) {
  // Repairs the line after filling, so names and messages are covered alike.
  writer_(replace_invalid_utf8(record.fill(format())));
}

StdoutHandler::StdoutHandler()
    : StreamHandler([](std::string_view line) { platform::Env::get().write_fd(1, line); }) {}

std::shared_ptr<LogHandler> MultiHandler::add(std::shared_ptr<LogHandler> handler) {
  std::lock_guard lock(mutex_);
  // A published vector is never changed, so a process() under way can go on iterating over the one
  // it took.
  auto list = std::make_shared<std::vector<std::shared_ptr<LogHandler>>>(*handlers_);
  list->push_back(handler);
  handlers_ = std::move(list);
  return handler;
}

std::shared_ptr<LogHandler> MultiHandler::add(CallbackHandler::Callback cb) {
  return add(std::make_shared<CallbackHandler>(std::move(cb)));
}

void MultiHandler::remove(const std::shared_ptr<LogHandler>& handler) {
  std::lock_guard lock(mutex_);
  auto list = std::make_shared<std::vector<std::shared_ptr<LogHandler>>>(*handlers_);
  // Drops every entry with this pointer, so a handler added twice goes completely; an unknown one
  // changes nothing.
  list->erase(std::remove(list->begin(), list->end(), handler), list->end());
  handlers_ = std::move(list);
}

std::vector<std::shared_ptr<LogHandler>> MultiHandler::handlers() const {
  std::lock_guard lock(mutex_);
  return *handlers_;
}

void MultiHandler::process(const LogRecord& record) {
  std::shared_ptr<const std::vector<std::shared_ptr<LogHandler>>> list;
  {
    std::lock_guard lock(mutex_);
    list = handlers_;
  }
  // Runs without the lock, so a handler may log or change the list without deadlock. One removed
  // meanwhile may still get this record, and an exception keeps the record from the handlers after
  // it.
  for (const auto& handler : *list) handler->handle_rec(record);
}

// Both never destroyed: threads may log while static destructors run.
const std::shared_ptr<StdoutHandler>& stdout_log() {
  struct Holder {
    std::shared_ptr<StdoutHandler> handler = std::make_shared<StdoutHandler>();
  };
  return immortal<Holder>().handler;
}

const std::shared_ptr<MultiHandler>& root_log() {
  struct Holder {
    std::shared_ptr<MultiHandler> root = [] {
      auto multi = std::make_shared<MultiHandler>(0);
      multi->add(stdout_log());
      return multi;
    }();
  };
  return immortal<Holder>().root;
}

}  // namespace vesk::log
