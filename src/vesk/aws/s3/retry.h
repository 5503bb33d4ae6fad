// The storage requests' retry policy, for the attempt loops of vesk/autoretry.
//
//   autoretry(720).run([&] {
//     return file_reseek(body).scope([&] { return s3_errors_manager([&] { return send(); }); });
//   });
//
// s3_errors_manager decides which failures deserve another attempt, logs them on the "S3"
// logger and waits before the next attempt (sleep_onretry(5)):
//   S3Error with the title InternalError, OperationAborted, BadDigest, RequestTimeout,
//   SlowDown or ServiceUnavailable                                                     retried
//   S3Error with any other title                                                raised at once
//   CertificateError (a server that fails the TLS check)                        raised at once
//   SocketError / DnsError (network)                                                   retried
//   HttpError (protocol violation)                                                     retried
//   anything else                                                        passes through untouched
// On the last attempt a retried error reaches the caller itself, and so it does once the
// operation has been trying for kRetryTimeLimit: no attempt starts after that.
//
// Hooks belong to the thread running the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>

#include "vesk/autoretry/hooks.h"
#include "vesk/context/setting.h"
#include "vesk/iterstreams/stream.h"
#include "vesk/log/log.h"

namespace vesk::aws::s3 {

// The "S3" logger (minimum level info: the per-request debug lines are normally dropped).
const log::Logger& s3_log();

// The longest wait between two attempts. The doubling reaches it after 5, 10, 20 and 40 s, by
// when a short glitch is over; a service that stays away is then asked once a minute, which
// neither floods it nor leaves a run waiting long after it is back.
inline constexpr double kMaxRetryWait = 60;
// How long one operation (one request and its retries) may keep trying, from its first attempt.
// Long enough to ride out a restarting router or a brief outage of the service; short enough
// that a scheduled run whose network is gone ends (720 attempts at the longest wait would take
// twelve hours).
inline constexpr double kRetryTimeLimit = 15 * 60;
// The time limit in force where a request runs: kRetryTimeLimit unless a context state sets
// another. A check that must answer at once (are these keys valid?) sets 0: its first network
// failure is its answer.
const context::Setting<double>& retry_time_limit();

// Titles of service errors that a later attempt may not meet. SlowDown and ServiceUnavailable
// (503: the service sheds load) are asked again after the wait, as the service asks: given up at
// once, one busy moment of the service failed a whole file.
inline constexpr std::string_view kRetriedTitles[] = {
    "InternalError", "OperationAborted", "BadDigest", "RequestTimeout", "SlowDown",
    "ServiceUnavailable"};
bool is_retried_title(std::string_view title);

// Seeks the stream back, before every further attempt, to the position it had when the hook was
// made. The stream must outlive the hook.
class FileReseek : public autoretry::RetryHook {
 public:
  explicit FileReseek(iterstreams::Stream& stream);
  void on_retry(const autoretry::Attempt& attempt) override;

 private:
  iterstreams::Stream& stream_;
  std::int64_t position_;
};
inline FileReseek file_reseek(iterstreams::Stream& stream) {
  return FileReseek(stream);
}

// Before the next attempt, after attempt n failed: for n > 1 waits delay × 2^(n−2) seconds, at
// most kMaxRetryWait, through platform::Env::sleep, logging "Waiting <n seconds> before
// retrying..."; then logs "Retrying...". With the default delay the waits are 0, 5, 10, 20, 40,
// 60, 60, … seconds.
class SleepOnRetry : public autoretry::RetryHook {
 public:
  explicit SleepOnRetry(double delay = 5) : delay_(delay) {}
  void on_retry(const autoretry::Attempt& attempt) override;
  // The wait after attempt `n` failed.
  double wait_after(long n) const;

 private:
  double delay_;
};
inline SleepOnRetry sleep_onretry(double delay = 5) {
  return SleepOnRetry(delay);
}

namespace detail {
void run_s3_errors_managed(const std::function<void()>& work);
}

// Runs `work` inside the policy above; returns what it returns.
template <typename Work>
decltype(auto) s3_errors_manager(Work&& work) {
  using R = std::invoke_result_t<Work&>;
  if constexpr (std::is_void_v<R>) {
    detail::run_s3_errors_managed([&] { work(); });
  } else {
    std::optional<std::remove_cvref_t<R>> result;
    detail::run_s3_errors_managed([&] { result.emplace(work()); });
    return std::remove_cvref_t<R>(std::move(*result));
  }
}

}  // namespace vesk::aws::s3
