/*
 * Checks the id sources: sequence generators must count up from their start value, keep separate
 * state and stay gapless when threads share one, and uuid4 must give distinct, well-formed version
 * 4 texts. No test relies on state left by another.
 */
#include "vesk/uidgen/uidgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace vesk::uidgen {
namespace {

TEST(Uidgen, CountsUpFromTheStart) {
  auto from_zero = int_seqgen();
  EXPECT_EQ(from_zero(), 0);
  EXPECT_EQ(from_zero(), 1);
  auto from_ten = int_seqgen(10);
  EXPECT_EQ(from_ten(), 10);
  EXPECT_EQ(from_ten(), 11);
  EXPECT_EQ(from_zero(), 2);  // sources are independent
}

TEST(Uidgen, ConcurrentCallersNeverShareAnId) {
  constexpr int kThreads = 8, kPerThread = 1000;
  IntSeqGen next(100);
  // Sized before the threads start, so the outer vector never reallocates; each thread appends
  // only to its own ids[t], so no lock is needed.
  std::vector<std::vector<std::int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&next, &ids, t] {
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(next());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::int64_t> all;
  for (const auto& part : ids) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t{kThreads * kPerThread});
  // With 8 * 1000 calls from 100, the sorted ids must be exactly 100 to 8099; a duplicate or a gap
  // breaks the match at some index.
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 100 + static_cast<std::int64_t>(i));
}

// The text form, the version and variant bits, and no two alike in a batch.
TEST(Uidgen, Uuid4HasItsFormAndBits) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = uuid4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace vesk::uidgen
