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

FileReseek::FileReseek(iterstreams::Stream& stream) : stream_(stream), position_(stream.tell()) {}

void FileReseek::on_retry(const autoretry::Attempt&) {
  stream_.seek(position_);
}

double SleepOnRetry::wait_after(long n) const {
  if (n <= 1) return 0;
  return delay_ * std::ldexp(1.0, static_cast<int>(std::min(n - 2, 4096L)));
}

void SleepOnRetry::on_retry(const autoretry::Attempt& attempt) {
  if (attempt.number() > 1) {
    const double wait = wait_after(attempt.number());
    // The doubling has no upper bound; keep the worded count within what a number can hold.
    constexpr double kMaxCount = 9.0e18;
    const auto count = static_cast<std::int64_t>(std::min(wait, kMaxCount));
    s3_log().info("Waiting %s before retrying...", humanize::humanize_count(count, "second"));
    platform::Env::get().sleep(wait);
  }
  s3_log().info("Retrying...");
}

void detail::run_s3_errors_managed(const std::function<void()>& work) {
  SleepOnRetry sleeper(5);
  sleeper.scope([&] {
    try {
      work();
    } catch (const S3Error& e) {
      s3_log().info("Error from Amazon: %s - %s; RequestId=%s", e.title(), e.detail(),
                    e.request_id());
      if (is_retried_title(e.title())) autoretry::retry();
      throw;
    } catch (const SocketError& e) {  // DnsError included
      s3_log().warning("Network error: %s", e.message());
      autoretry::retry();
    } catch (const HttpError& e) {
      s3_log().warning("%s: %s", e.type_name(), e.message());
      autoretry::retry();
    }
  });
}

}  // namespace vesk::aws::s3
