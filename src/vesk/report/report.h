// Progress reports on named channels ("status", "http.upload", "s3.upload", "s3.upload.init",
// "file_copy", "file_copy.init"). Reporters call Report::emit(channel, args...) without knowing
// who listens; listeners register a callback for a scope. A channel nobody listens to swallows
// its reports.
//
// Report is a context service with a default instance, shared by every thread of a chain: a
// component that registers callbacks on a worker thread first opens a Report::Fork so that its
// registrations stay private. Registration is guarded by a lock; callbacks run on the reporting
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vesk/context/service.h"

namespace vesk::report {

using ReportValue = std::variant<std::int64_t, double, std::string>;
using ReportArgs = std::vector<ReportValue>;
using ReportCallback = std::function<void(const ReportArgs&)>;

class Report : public context::Service<Report> {
 public:
  static constexpr const char* kServiceName = "Report";

  Report() = default;
  explicit Report(std::map<std::string, ReportCallback> cbs) : cbs_(std::move(cbs)) {}

  // The callback of the channel in the current instance, or one that does nothing.
  static ReportCallback channel(const std::string& name);
  // Whether a real callback is registered for the channel.
  static bool has(const std::string& name);

  template <typename... Args>
  static void emit(const std::string& name, Args&&... args) {
    auto cb = get()->find(name);
    if (cb) cb(ReportArgs{to_value(std::forward<Args>(args))...});
  }

  // Registers `callback` for the channel for its lifetime; the previous entry (or none) comes
  // back at the end.
  class Registration {
   public:
    Registration(const std::string& name, ReportCallback callback);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    std::shared_ptr<Report> report_;
    std::string name_;
    std::optional<ReportCallback> previous_;
  };

  // For its lifetime, reports on `name` go to the callback that `target` has now.
  class Alias : public Registration {
   public:
    Alias(const std::string& name, const std::string& target);
  };

  // For its lifetime, a child state with a private copy of the current callbacks is current.
  class Fork {
   public:
    Fork();

   private:
    context::StateScope scope_;
  };

  // Lookup on this instance: the callback, or an empty function.
  ReportCallback find(const std::string& name) const;

 private:
  static ReportValue to_value(std::int64_t v) { return v; }
  template <std::integral T>
  static ReportValue to_value(T v) { return static_cast<std::int64_t>(v); }
  static ReportValue to_value(double v) { return v; }
  static ReportValue to_value(std::string v) { return v; }
  static ReportValue to_value(const char* v) { return std::string(v); }

  std::optional<ReportCallback> exchange(const std::string& name,
                                         std::optional<ReportCallback> callback);
  std::map<std::string, ReportCallback> copy_map() const;

  mutable std::mutex mutex_;
  std::map<std::string, ReportCallback> cbs_;
};

// Reading report arguments: the integer at `index` (also from a real number), or the text.
std::int64_t arg_int(const ReportArgs& args, size_t index);
std::string arg_text(const ReportArgs& args, size_t index);

}  // namespace vesk::report
