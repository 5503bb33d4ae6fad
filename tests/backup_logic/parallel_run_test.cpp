// Backup runs with several uploads in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backup_fixture.h"
#include "backup_logic/run_backup.h"
#include "planning/plan.h"

namespace backup_logic::testing {
namespace {

// Calls `at_put` when the n-th upload of a file (a PUT below /PC1/src/) starts sending.
class PutWatch : public platform::NetWrapper {
 public:
  PutWatch(int n, std::function<void()> at_put)
      : NetWrapper(platform::Net::get()), n_(n), at_put_(std::move(at_put)), scoped_(*this) {}
  std::unique_ptr<platform::Socket> connect_tcp(const std::string& host, int port, double ct,
                                                double it) override {
    return std::make_unique<Socket>(target().connect_tcp(host, port, ct, it), *this);
  }

 private:
  class Socket : public platform::SocketWrapper {
   public:
    Socket(std::unique_ptr<platform::Socket> inner, PutWatch& watch)
        : SocketWrapper(std::move(inner)), watch_(watch) {}
    void send(std::string_view data) override {
      if (data.starts_with("PUT ") && data.find("/PC1/src/f") != std::string_view::npos &&
          watch_.seen_.fetch_add(1) + 1 == watch_.n_) {
        watch_.at_put_();
      }
      SocketWrapper::send(data);
    }

   private:
    PutWatch& watch_;
  };

  const int n_;
  std::function<void()> at_put_;
  std::atomic<int> seen_{0};
  platform::ScopedNet scoped_;
};

std::string content_of(int i) {
  std::string content;
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(i);
  for (int k = 0; k < 600000; ++k) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    content.push_back(static_cast<char>(x));
  }
  return content;
}

class ParallelRunTest : public BackupTest {};

// A cancel while several uploads are in flight: each stops cleanly. What is stored is whole and
// recorded; what is not stored has no record, so the next run uploads it.
TEST_F(ParallelRunTest, CancelWithUploadsInFlightLeavesNoPartialObjectAndNoWrongRecord) {
  planning::transfers_setting().set(4);
  constexpr int kFiles = 8;
  for (int i = 0; i < kFiles; ++i) write_local("src/f" + std::to_string(i), content_of(i));

  std::atomic<planning::Transfer*> running{nullptr};
  PutWatch watch(3, [&] {
    for (int i = 0; i < 1000 && !running.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    running.load()->cancel();
  });
  auto action = RunBackupAction::create(job(), target());
  std::shared_ptr<planning::Transfer> transfer = action->run(std::make_shared<QuietFrontEnd>());
  running.store(transfer.get());
  std::optional<planning::TransferResult> result = transfer->wait(kWait);
  ASSERT_TRUE(result);
  ASSERT_TRUE(transfer->join(kWait));
  EXPECT_EQ(result->outcome, planning::TransferOutcome::kCancelled) << result->status;

  int stored = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    SCOPED_TRACE(name);
    const bool in_bucket = stored_keys().contains("PC1/src/" + name);
    filedb::DbFilePtr recorded = record("/PC1/src/" + name);
    if (in_bucket) {
      ++stored;
      EXPECT_EQ(stored_content("/PC1/src/" + name), content_of(i)) << "a partial object";
    }
    EXPECT_EQ(recorded && recorded->size() >= 0, in_bucket) << "a record without its object";
    if (recorded && recorded->size() >= 0) {
      EXPECT_EQ(recorded->size(), 600000);
    }
  }
  EXPECT_LT(stored, kFiles) << "the cancel came too late to stop anything";

  RunReport again = run(job());
  EXPECT_EQ(again.result.outcome, planning::TransferOutcome::kSucceeded) << again.result.status;
  EXPECT_EQ(static_cast<int>(again.copies().size()), kFiles - stored);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(stored_content("/PC1/src/f" + std::to_string(i)), content_of(i));
  }
}

}  // namespace
}  // namespace backup_logic::testing
