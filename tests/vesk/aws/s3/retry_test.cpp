#include "vesk/aws/s3/retry.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "platform/env.h"
#include "support/log_capture.h"
#include "vesk/aws/s3/errors.h"
#include "vesk/etree/parser.h"
#include "vesk/iterstreams/bytes_stream.h"

namespace vesk::aws::s3 {
namespace {

using autoretry::autoretry;

// Records the waits asked for instead of sleeping.
class RecordingSleep : public platform::EnvWrapper {
 public:
  RecordingSleep() : EnvWrapper(platform::Env::get()), scoped_(*this) {}
  void sleep(double seconds) override {
    std::lock_guard lock(mutex_);
    waits_.push_back(seconds);
  }
  std::vector<double> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> waits_;
  platform::ScopedEnv scoped_;
};

S3ServiceError service_error(const std::string& code) {
  return S3ServiceError(500, etree::parse("<Error><Code>" + code +
                                          "</Code><Message>m</Message>"
                                          "<RequestId>R1</RequestId></Error>"));
}

class S3RetryTest : public ::testing::Test {
 protected:
  // Runs `fail` in managed attempts until it stops throwing or `max` attempts are used.
  template <typename Fail>
  int attempts_until_done(int max, Fail fail) {
    int attempts = 0;
    autoretry(max).run([&] {
      s3_errors_manager([&] {
        ++attempts;
        fail(attempts);
      });
    });
    return attempts;
  }

  context::StateScope scope_{context::State::root()->child()};
  RecordingSleep clock_;
  testing_support::LogCapture log_{"S3"};
};

TEST_F(S3RetryTest, RetriedTitlesWaitZeroThenDoublingFromFiveSeconds) {
  for (const char* title : {"InternalError", "OperationAborted", "BadDigest", "RequestTimeout",
                            "SlowDown", "ServiceUnavailable"}) {
    SCOPED_TRACE(title);
    RecordingSleep clock;
    int attempts = attempts_until_done(10, [&](int n) {
      if (n < 6) throw service_error(title);
    });
    EXPECT_EQ(attempts, 6);
    EXPECT_EQ(clock.waits(), (std::vector<double>{5, 10, 20, 40}));
  }
}

TEST_F(S3RetryTest, LogLinesOfARetriedServiceError) {
  attempts_until_done(5, [](int n) {
    if (n < 3) throw service_error("InternalError");
  });
  std::vector<std::string> lines;
  for (const auto& r : log_.records()) lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Error from Amazon: InternalError - m; RequestId=R1", "Retrying...",
                       "Error from Amazon: InternalError - m; RequestId=R1",
                       "Waiting 5 seconds before retrying...", "Retrying..."}));
}

TEST_F(S3RetryTest, OtherServiceAndHttpErrorsAreRaisedAtOnce) {
  int attempts = 0;
  EXPECT_THROW(attempts_until_done(5,
                                   [&](int n) {
                                     attempts = n;
                                     throw service_error("NoSuchBucket");
                                   }),
               S3ServiceError);
  EXPECT_EQ(attempts, 1);
  EXPECT_THROW(attempts_until_done(5,
                                   [&](int n) {
                                     attempts = n;
                                     throw S3HttpError(503, "Service Unavailable", "R2");
                                   }),
               S3HttpError);
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(clock_.waits().empty());
  auto records = log_.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::INFO);
  EXPECT_EQ(records[1].message,
            "Error from Amazon: HTTP error 503 - Service Unavailable; RequestId=R2");
}

TEST_F(S3RetryTest, NetworkAndProtocolErrorsAreRetriedWithWarnings) {
  int attempts = attempts_until_done(5, [](int n) {
    if (n == 1) throw SocketError("Connection reset by peer");
    if (n == 2) throw DnsError("Name or service not known");
    if (n == 3) throw HttpError("Bad status line");
  });
  EXPECT_EQ(attempts, 4);
  auto records = log_.records();
  std::vector<std::string> warnings;
  for (const auto& r : records) {
    if (r.level == log::WARNING) warnings.push_back(r.message);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{"Network error: Connection reset by peer",
                                                "Network error: Name or service not known",
                                                "HttpError: Bad status line"}));
  EXPECT_EQ(clock_.waits(), (std::vector<double>{5, 10}));
}

TEST_F(S3RetryTest, OtherErrorsPassThroughUntouched) {
  int attempts = 0;
  EXPECT_THROW(attempts_until_done(5,
                                   [&](int n) {
                                     attempts = n;
                                     throw XMLSyntaxError("not well-formed");
                                   }),
               XMLSyntaxError);
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(S3RetryTest, TheLastAttemptRaisesTheErrorItself) {
  try {
    attempts_until_done(3, [](int) { throw SocketError("down"); });
    FAIL() << "the error must reach the caller";
  } catch (const SocketError& e) {
    EXPECT_STREQ(e.what(), "down");
  }
  EXPECT_EQ(clock_.waits(), (std::vector<double>{5})) << "no wait after the last attempt";
}

TEST_F(S3RetryTest, FileReseekRewindsToWhereTheHookWasMade) {
  iterstreams::BytesStream body("0123456789");
  body.seek(2);
  FileReseek reseek(body);
  std::vector<std::string> reads;
  autoretry(3).run([&] {
    reseek.scope([&] {
      s3_errors_manager([&] {
        reads.push_back(body.read(4));
        if (reads.size() < 3) throw SocketError("reset");
      });
    });
  });
  EXPECT_EQ(reads, (std::vector<std::string>{"2345", "2345", "2345"}));
}

TEST(SleepOnRetry, WaitsDoubleUpToAMinute) {
  SleepOnRetry sleeper(5);
  EXPECT_EQ(sleeper.wait_after(1), 0);
  EXPECT_EQ(sleeper.wait_after(2), 5);
  EXPECT_EQ(sleeper.wait_after(3), 10);
  EXPECT_EQ(sleeper.wait_after(5), 40);
  EXPECT_EQ(sleeper.wait_after(6), kMaxRetryWait);
  EXPECT_EQ(sleeper.wait_after(22), kMaxRetryWait);
  EXPECT_EQ(sleeper.wait_after(720), kMaxRetryWait);
  EXPECT_EQ(SleepOnRetry(1).wait_after(2), 1);
  EXPECT_EQ(SleepOnRetry(1).wait_after(7), 32);
  EXPECT_EQ(SleepOnRetry(1).wait_after(8), kMaxRetryWait);
}

// A clock that moves only when the code waits (the monotonic clock advances by every sleep) or
// when a test moves it, so hours of retrying pass at once.
class SteppingClock : public platform::EnvWrapper {
 public:
  SteppingClock() : EnvWrapper(platform::Env::get()), scoped_(*this) {}
  double monotonic() override { return now_; }
  void sleep(double seconds) override {
    waits_.push_back(seconds);
    now_ += seconds;
  }
  void advance(double seconds) { now_ += seconds; }
  const std::vector<double>& waits() const { return waits_; }

 private:
  double now_ = 1000;
  std::vector<double> waits_;
  platform::ScopedEnv scoped_;
};

// However the attempts fail, and however long each one takes (a connection that hangs until its
// time-out), no wait exceeds the cap and no attempt starts after the time limit: the error of the
// last attempt then reaches the caller.
TEST(S3RetryLimits, WaitsStayCappedAndTheAttemptsEndAtTheTimeLimit) {
  struct Case {
    const char* what;
    std::function<void()> fail;
    double attempt_takes;  // seconds
  };
  const Case cases[] = {
      {"network errors at once", [] { throw SocketError("Network is unreachable"); }, 0},
      {"a retried service error", [] { throw service_error("InternalError"); }, 0},
      {"connections that hang for a minute", [] { throw SocketError("timed out"); }, 60},
      {"requests that take five minutes", [] { throw HttpError("Bad status line"); }, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context::StateScope scope(context::State::root()->child());
    testing_support::LogCapture log("S3");
    SteppingClock clock;
    const double start = clock.monotonic();
    std::vector<double> attempt_starts;
    EXPECT_THROW(autoretry(720).run([&] {
      s3_errors_manager([&] {
        attempt_starts.push_back(clock.monotonic() - start);
        clock.advance(c.attempt_takes);
        c.fail();
      });
    }),
                 Error);
    ASSERT_GE(attempt_starts.size(), 3u);
    EXPECT_LT(attempt_starts.size(), 720u);
    for (double wait : clock.waits()) EXPECT_LE(wait, kMaxRetryWait);
    EXPECT_LE(attempt_starts.back(), kRetryTimeLimit) << "an attempt started after the limit";
    // The next attempt would have started past the limit.
    const double ended = clock.monotonic() - start;
    EXPECT_GT(ended + SleepOnRetry(5).wait_after(static_cast<long>(attempt_starts.size())),
              kRetryTimeLimit);
    EXPECT_EQ(log.records().back().message.rfind("Giving up after ", 0), 0u);
  }
}

// Where the state sets no time at all (a quick check of access keys), the first failure that
// would be retried is the answer, with no wait.
TEST_F(S3RetryTest, ALimitOfZeroRaisesTheFirstFailure) {
  retry_time_limit().set(0);
  for (std::function<void()> fail :
       std::vector<std::function<void()>>{[] { throw SocketError("Connection refused"); },
                                          [] { throw service_error("InternalError"); }}) {
    int attempts = 0;
    EXPECT_THROW(autoretry(720).run([&] {
      s3_errors_manager([&] {
        ++attempts;
        fail();
      });
    }),
                 Error);
    EXPECT_EQ(attempts, 1);
  }
  EXPECT_TRUE(clock_.waits().empty());
}

TEST(S3RetryLimits, ACertificateThatFailsTheCheckIsFinal) {
  context::StateScope scope(context::State::root()->child());
  testing_support::LogCapture log("S3");
  SteppingClock clock;
  int attempts = 0;
  try {
    autoretry(720).run([&] {
      s3_errors_manager([&] {
        ++attempts;
        throw CertificateError(
            "The server's certificate could not be verified: self-signed certificate (s3.test)");
      });
    });
    FAIL() << "no error";
  } catch (const CertificateError& e) {
    EXPECT_STREQ(e.what(),
                 "The server's certificate could not be verified: self-signed certificate "
                 "(s3.test)");
  }
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(clock.waits().empty());
  EXPECT_TRUE(log.records().empty()) << "not taken for a network glitch";
}

}  // namespace
}  // namespace vesk::aws::s3
