// The common set-up of the request tests: a private context with the example key pair, a fresh
// signer and report service, the S3 settings with a scripted connector, and a clock that stands
// still (retry waits are recorded, never slept).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "vesk/aws/credentials.h"
#include "vesk/aws/s3/fake_http.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/service.h"
#include "vesk/context/state.h"
#include "vesk/report/report.h"

namespace vesk::aws::s3::testing {

inline constexpr const char* kKeyId = "AKIAIOSFODNN7EXAMPLE";
inline constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
inline constexpr double kTestNow = 1175024202;  // Tue Mar 27 19:36:42 2007

// A bucket record no other test (nor an earlier repetition) has used: records live for the
// process and keep what requests taught them.
inline Bucket& fresh_bucket(const std::string& stem) {
  static std::atomic<int> counter{0};
  return Bucket::get(stem + "-" + std::to_string(++counter));
}

// The provider's endpoint with the older signature, which sends paths and queries as given: the
// expectations of most request tests are written against that form.
inline S3Endpoint older_signature() {
  S3Endpoint endpoint;
  endpoint.signature = SignatureVersion::kV2;
  return endpoint;
}

class S3RequestTest : public ::testing::Test {
 protected:
  explicit S3RequestTest(S3Endpoint endpoint = older_signature(), bool reduced_redundancy = false) {
    context::State& state = *scope_.state();
    AwsCredentials::activate_in(state, kKeyId, kSecret);
    S3Auth::activate_in(state);
    report::Report::activate_in(state);
    S3::activate_in(state, reduced_redundancy, std::move(endpoint), connector());
  }

  S3::Connector connector() {
    return
        [this](const std::string& host) { return std::make_shared<FakeConnection>(script_, host); };
  }

  // The requests sent so far.
  const std::vector<SentRequest>& sent() const { return script_.sent; }

  context::StateScope scope_{context::State::root()->child()};
  FakeClock clock_{kTestNow};
  Script script_;
};

}  // namespace vesk::aws::s3::testing
