/*
 * Checks that what is emitted on a named channel reaches the callback registered for that name,
 * and only while the registration object lives. The fixture enters a fresh child state before each
 * test body. Tests open registrations, aliases and forks in nested blocks, emit between the
 * braces, and read from captured variables which callback ran.
 */
#include "vesk/report/report.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesk::report {
namespace {

using context::State;
using context::StateScope;

class ReportTest : public ::testing::Test {
 protected:
  ReportTest() : scope_(State::root()->child()) {}
  StateScope scope_;
};

TEST_F(ReportTest, UnregisteredChannelSwallowsReports) {
  EXPECT_FALSE(Report::has("status"));
  EXPECT_NO_THROW(Report::emit("status", "Uploading"));
  EXPECT_NO_THROW(Report::channel("status")({std::string("x")}));
}

TEST_F(ReportTest, RegistrationLastsForItsScopeAndRestoresThePrevious) {
  std::vector<std::int64_t> outer, inner;
  {
    Report::Registration a("file_copy", [&](const ReportArgs& args) { outer.push_back(arg_int(args, 0)); });
    Report::emit("file_copy", 10);
    {
      Report::Registration b("file_copy", [&](const ReportArgs& args) { inner.push_back(arg_int(args, 0)); });
      Report::emit("file_copy", 20);
    }
    // The inner registration ended with its block, so 30 goes to the first callback again: outer
    // holds 10 and 30, inner only 20.
    Report::emit("file_copy", 30);
    EXPECT_TRUE(Report::has("file_copy"));
  }
  EXPECT_FALSE(Report::has("file_copy"));
  EXPECT_EQ(outer, (std::vector<std::int64_t>{10, 30}));
  EXPECT_EQ(inner, (std::vector<std::int64_t>{20}));
}

TEST_F(ReportTest, AliasBindsTheTargetCallbackAtItsStart) {
  std::vector<std::int64_t> first, later;
  Report::Registration target("s3.upload", [&](const ReportArgs& a) { first.push_back(arg_int(a, 0)); });
  Report::Alias alias("http.upload", "s3.upload");
  // This takes over "s3.upload" but not "http.upload", which keeps the callback that was current
  // when the alias was made.
  Report::Registration replaced("s3.upload", [&](const ReportArgs& a) { later.push_back(arg_int(a, 0)); });
  Report::emit("http.upload", 4096);
  EXPECT_EQ(first, (std::vector<std::int64_t>{4096}));
  EXPECT_TRUE(later.empty());
}

TEST_F(ReportTest, ForkKeepsRegistrationsPrivate) {
  int outer_calls = 0, fork_calls = 0;
  Report::Registration outer("status", [&](const ReportArgs&) { ++outer_calls; });
  {
    Report::Fork fork;
    // Nothing is registered inside the fork yet, so the outer callback still runs; with the emit
    // after the block it reaches 2 calls.
    Report::emit("status", "inherited");
    Report::Registration mine("status", [&](const ReportArgs&) { ++fork_calls; });
    Report::emit("status", "private");
  }
  Report::emit("status", "after");
  EXPECT_EQ(outer_calls, 2);
  EXPECT_EQ(fork_calls, 1);
}

TEST_F(ReportTest, ArgumentsKeepTheirKinds) {
  ReportArgs seen;
  Report::Registration reg("s3.upload.init", [&](const ReportArgs& a) { seen = a; });
  // 2^40 does not fit in 32 bits, so narrowing an integer on the way would change the value
  // checked below.
  Report::emit("s3.upload.init", 5, std::int64_t{1} << 40);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(arg_int(seen, 1), std::int64_t{1} << 40);
  EXPECT_THROW(arg_text(seen, 0), TypeError);
  EXPECT_THROW(arg_int(seen, 2), IndexError);
}

}  // namespace
}  // namespace vesk::report
