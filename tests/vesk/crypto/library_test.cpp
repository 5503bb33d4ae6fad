// OpenSSL stays usable while the process exits: a daemon thread that is still hashing (as a
// transfer's worker may be) neither meets freed library state nor leaves its per-thread state
// behind. The child process of the death test exits with such a thread running; the sanitizers
// fail it (a non-zero status) when either happens.
#include "vesk/crypto/library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "vesk/crypto/hash.h"

namespace vesk::crypto {
namespace {

TEST(CryptoLibraryDeathTest, ADaemonThreadMayStillHashWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        init_library();
        static std::atomic<int> rounds{0};
        std::thread([] {
          for (;;) {
            sha256("data");
            rounds.fetch_add(1);
          }
        }).detach();
        while (rounds.load() < 100) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk::crypto
