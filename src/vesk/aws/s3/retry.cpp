/*
 * Repeats storage work after failures that another attempt may cure, with growing pauses and a
 * time limit. The work runs inside a SleepOnRetry scope; its errors are sorted by type, and each
 * is either raised to the caller or passed to retry_in_time, which weighs the time spent plus the
 * coming pause against the limit. FileReseek rewinds a request body between attempts.
 */
#include "vesk/aws/s3/retry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/humanize/humanize.h"

namespace vesk::aws::s3 {

const log::Logger& s3_log() {
  // Never destroyed: transfer threads may still log while static destructors run.
  static const log::Logger& logger =
      *std::make_unique<log::Logger>("S3", nullptr, log::INFO).release();
  return logger;
}

bool is_retried_title(std::string_view title) {
  return std::find(std::begin(kRetriedTitles), std::end(kRetriedTitles), title) !=
         std::end(kRetriedTitles);
}

// The stream must already stand at the body's first byte, since this position is where each retry
// starts, and it must outlive this object, which keeps only a reference.
FileReseek::FileReseek(iterstreams::Stream& stream) : stream_(stream), position_(stream.tell()) {}

void FileReseek::on_retry(const autoretry::Attempt&) {
  stream_.seek(position_);
}

const context::Setting<double>& retry_time_limit() {
  static const context::Setting<double> setting("s3.retry_time_limit", kRetryTimeLimit);
  return setting;
}

// Doubles from the third attempt number on: with a delay of 5, numbers 1, 2, 3 and 4 give 0, 5, 10
// and 20 seconds, subject to kMaxRetryWait. Bounding the exponent at 64 keeps the cast to int in
// range.
double SleepOnRetry::wait_after(long n) const {
  if (n <= 1) return 0;
  return std::min(delay_ * std::ldexp(1.0, static_cast<int>(std::min(n - 2, 64L))), kMaxRetryWait);
}

void SleepOnRetry::on_retry(const autoretry::Attempt& attempt) {
  if (attempt.number() > 1) {
    const double wait = wait_after(attempt.number());
    s3_log().info("Waiting %s before retrying...",
                  humanize::humanize_count(static_cast<std::int64_t>(wait), "second"));
    platform::Env::get().sleep(wait);
  }
  s3_log().info("Retrying...");
}

namespace {

// Asks for another attempt (autoretry::retry) unless that attempt would start after the
// operation's time limit; then the error being handled is raised again, to the caller.
[[noreturn]] void retry_in_time(const SleepOnRetry& sleeper) {
  const autoretry::AttemptPtr attempt = autoretry::cur_attempt.get();
  if (attempt && attempt->catch_errors()) {
    const double trying = platform::Env::get().monotonic() - attempt->loop_started();
    const double limit = retry_time_limit().get();
    if (limit <= 0) throw;  // no retries wanted: the caller takes the first failure
    // The pause counts too: with a limit of 60, 45 seconds spent and a 20 second wait give up now.
    if (trying + sleeper.wait_after(attempt->number()) > limit) {
      s3_log().warning("Giving up after %s of attempts",
                       humanize::humanize_count(static_cast<std::int64_t>(trying), "second"));
      throw;
    }
  }
  autoretry::retry();
}

}  // namespace

void detail::run_s3_errors_managed(const std::function<void()>& work) {
  SleepOnRetry sleeper(5);
  sleeper.scope([&] {
    try {
      work();
    } catch (const S3Error& e) {
      s3_log().info("Error from Amazon: %s - %s; RequestId=%s", e.title(), e.detail(),
                    e.request_id());
      if (is_retried_title(e.title())) retry_in_time(sleeper);
      // Leaves the whole try statement, so the handlers below never see this error.
      throw;
    } catch (const CertificateError&) {
      throw;                          // the same certificate again: final
    } catch (const SocketError& e) {  // DnsError included
      s3_log().warning("Network error: %s", e.message());
      retry_in_time(sleeper);
    } catch (const HttpError& e) {
      s3_log().warning("%s: %s", e.type_name(), e.message());
      retry_in_time(sleeper);
    }
  });
}

}  // namespace vesk::aws::s3
