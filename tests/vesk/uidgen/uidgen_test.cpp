#include "vesk/uidgen/uidgen.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 100 + static_cast<std::int64_t>(i));
}

}  // namespace
}  // namespace vesk::uidgen
