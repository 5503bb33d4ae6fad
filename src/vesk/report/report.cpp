/*
 * Looks up, swaps and restores the callbacks of named report channels, and reads typed report
 * arguments. Registration, and Alias through it, swaps a callback in on construction and puts the
 * former entry back on destruction, so nested registrations of one name have to end in reverse
 * order.
 */
#include "vesk/report/report.h"

#include "vesk/errors.h"

namespace vesk::report {

ReportCallback Report::find(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = cbs_.find(name);
  // The caller gets a copy, so the callback runs after the lock is released.
  return it == cbs_.end() ? ReportCallback() : it->second;
}

ReportCallback Report::channel(const std::string& name) {
  auto cb = get()->find(name);
  if (cb) return cb;
  return [](const ReportArgs&) {};
}

bool Report::has(const std::string& name) { return static_cast<bool>(get()->find(name)); }

std::optional<ReportCallback> Report::exchange(const std::string& name,
                                               std::optional<ReportCallback> callback) {
  std::lock_guard lock(mutex_);
  // nullopt means there was no entry; passing it back in later just erases the current one, which
  // is how a registration undoes itself.
  std::optional<ReportCallback> previous;
  if (auto it = cbs_.find(name); it != cbs_.end()) {
    previous = std::move(it->second);
    cbs_.erase(it);
  }
  if (callback) cbs_[name] = std::move(*callback);
  return previous;
}

std::map<std::string, ReportCallback> Report::copy_map() const {
  std::lock_guard lock(mutex_);
  return cbs_;
}

Report::Registration::Registration(const std::string& name, ReportCallback callback)
    : report_(get()), name_(name) {
  previous_ = report_->exchange(name_, std::move(callback));
}

Report::Registration::~Registration() { report_->exchange(name_, std::move(previous_)); }

// The target is looked up once, here; if it has no callback, name gets one that does nothing
// instead of keeping its former one.
Report::Alias::Alias(const std::string& name, const std::string& target)
    : Registration(name, channel(target)) {}

Report::Fork::Fork() : scope_(context::State::get()->child()) {
  activate_in(*scope_.state(), get_in(*scope_.state()->parent())->copy_map());
}

std::int64_t arg_int(const ReportArgs& args, size_t index) {
  if (index >= args.size()) throw IndexError("report argument missing");
  const ReportValue& v = args[index];
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
  if (auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  throw TypeError("report argument is not a number");
}

std::string arg_text(const ReportArgs& args, size_t index) {
  if (index >= args.size()) throw IndexError("report argument missing");
  if (auto* s = std::get_if<std::string>(&args[index])) return *s;
  throw TypeError("report argument is not a text");
}

}  // namespace vesk::report
