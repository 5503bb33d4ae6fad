#include "vesk/passwords/passwords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "vesk/errors.h"
#include "vesk/threads/locks.h"

namespace vesk::passwords {
namespace {

using Strings = std::vector<std::string>;

// Answers prompts from a script (nullopt: cancel) and records what each prompt showed.
class ScriptedPrompt : public PasswordPrompt {
 public:
  explicit ScriptedPrompt(std::deque<std::optional<std::string>> answers)
      : answers_(std::move(answers)) {}

  std::optional<std::string> prompt_password(const std::string& title,
                                             const std::string& message) override {
    std::lock_guard lock(mutex_);
    shown_.push_back({title, message});
    if (answers_.empty()) return std::nullopt;
    auto answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

// A check that accepts one password and records every candidate it saw.
struct RecordingCheck {
  std::string accepted;
  std::shared_ptr<Strings> seen = std::make_shared<Strings>();
  Passwords::Check check() const {
    return [*this](const std::string& candidate) {
      seen->push_back(candidate);
      return candidate == accepted;
    };
  }
};

TEST(PasswordsTest, RememberIgnoresNoneAndDuplicatesAndKeepsTheEmptyText) {
  Passwords store;
  store.remember(std::nullopt);
  EXPECT_TRUE(store.known().empty());
  store.remember(std::string("a"));
  store.remember(std::string(""));
  store.remember(std::string("a"));
  store.remember(std::string("b"));
  EXPECT_EQ(store.known(), (Strings{"a", "", "b"}));
}

TEST(PasswordsTest, FindByCheckTriesTheLastMatchFirst) {
  Passwords store;
  for (const char* p : {"s3 secret", "app password", "encryption password"}) {
    store.remember(std::string(p));
  }
  RecordingCheck first{"encryption password"};
  EXPECT_EQ(store.find_by_check(first.check()), "encryption password");
  EXPECT_EQ(*first.seen, (Strings{"s3 secret", "app password", "encryption password"}));

  RecordingCheck second{"encryption password"};
  EXPECT_EQ(store.find_by_check(second.check()), "encryption password");
  EXPECT_EQ(*second.seen, (Strings{"encryption password"}));

  // A last match that fails is not tested twice.
  RecordingCheck third{"s3 secret"};
  EXPECT_EQ(store.find_by_check(third.check()), "s3 secret");
  EXPECT_EQ(*third.seen, (Strings{"encryption password", "s3 secret"}));
}

TEST(PasswordsTest, NothingPassingRaisesWrongPassword) {
  Passwords store;
  EXPECT_THROW(store.find_by_check([](const std::string&) { return true; }), WrongPassword);
  store.remember(std::string("x"));
  try {
    store.find_by_check([](const std::string&) { return false; });
    ADD_FAILURE() << "no error";
  } catch (const WrongPassword& e) {
    EXPECT_EQ(e.message(), "Wrong password");
  }
}

// Checks cost a bcrypt computation each: threads must be able to run them side by side. Every
// check waits (bounded) until all threads are inside one; a store that held its lock during a
// check would let only one in and the rendezvous would time out.
TEST(PasswordsTest, ChecksOfSeveralThreadsRunAtTheSameTime) {
  constexpr int kThreads = 4;
  Passwords store;
  store.remember(std::string("right"));
  std::mutex mutex;
  std::condition_variable cv;
  int inside = 0;
  bool all_met = true;
  auto slow_check = [&](const std::string& candidate) {
    std::unique_lock lock(mutex);
    ++inside;
    cv.notify_all();
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= kThreads; })) {
      all_met = false;
    }
    return candidate == "right";
  };
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      if (store.find_by_check(slow_check) == "right") ++found;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(all_met);
  EXPECT_EQ(found.load(), kThreads);
}

// A password remembered by another thread while a check runs: remember() must not wait for the
// check (the wait here is bounded so that a store holding its lock fails instead of hanging).
TEST(PasswordsTest, RememberDuringACheckDoesNotWaitForIt) {
  Passwords store;
  store.remember(std::string("slow"));
  threads::Flag remembered;
  std::thread other;
  bool in_time = false;
  auto check = [&](const std::string&) {
    other = std::thread([&] {
      store.remember(std::string("added meanwhile"));
      remembered.set();
    });
    in_time = remembered.wait(20.0);
    return false;
  };
  EXPECT_THROW(store.find_by_check(check), WrongPassword);
  other.join();
  EXPECT_TRUE(in_time);
  EXPECT_EQ(store.known(), (Strings{"slow", "added meanwhile"}));
}

TEST(PromptingPasswordsTest, RememberedMatchNeedsNoPrompt) {
  auto prompt = std::make_shared<ScriptedPrompt>(std::deque<std::optional<std::string>>{});
  PromptingPasswords store(prompt);
  store.remember(std::string("kept"));
  EXPECT_EQ(store.find_by_check([](const std::string& p) { return p == "kept"; }), "kept");
  EXPECT_TRUE(prompt->shown().empty());
}

TEST(PromptingPasswordsTest, PromptsUntilRightAndShowsTheRetryLineOnce) {
  struct Case {
    const char* name;
    std::deque<std::optional<std::string>> answers;
    std::optional<std::string> result;  // nullopt: WrongPassword
    size_t prompts;
  };
  const Case cases[] = {
      {"cancelled at once", {std::nullopt}, std::nullopt, 1},
      {"wrong then right", {"nope", "open sesame"}, "open sesame", 2},
      {"wrong three times then cancelled", {"a", "b", "c", std::nullopt}, std::nullopt, 4},
  };
  const std::string retry = std::string(PromptingPasswords::kRetryLine) + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prompt = std::make_shared<ScriptedPrompt>(c.answers);
    PromptingPasswords store(prompt);
    store.remember(std::string("remembered"));
    auto check = [](const std::string& p) { return p == "open sesame"; };
    if (c.result) {
      EXPECT_EQ(store.find_by_check(check, "Restore", "Password for bucket"), *c.result);
      EXPECT_EQ(store.known(), (Strings{"remembered", *c.result}));
    } else {
      EXPECT_THROW(store.find_by_check(check, "Restore", "Password for bucket"), WrongPassword);
      EXPECT_EQ(store.known(), (Strings{"remembered"}));  // nothing typed is kept
    }
    const auto shown = prompt->shown();
    ASSERT_EQ(shown.size(), c.prompts);
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].first, "Restore");
      EXPECT_EQ(shown[i].second, (i == 0 ? "" : retry) + "Password for bucket");
    }
  }
}

TEST(PromptingPasswordsTest, DefaultTextsAndTheEnteredPasswordIsFoundNextTime) {
  auto prompt = std::make_shared<ScriptedPrompt>(std::deque<std::optional<std::string>>{"typed"});
  PromptingPasswords store(prompt);
  auto check = [](const std::string& p) { return p == "typed"; };
  EXPECT_EQ(store.find_by_check(check), "typed");
  EXPECT_EQ(store.find_by_check(check), "typed");
  ASSERT_EQ(prompt->shown().size(), 1u);
  EXPECT_EQ(prompt->shown()[0],
            std::make_pair(std::string("Password"), std::string("Password required")));
}

// The prompt waits (bounded) for another thread to remember a password; a store that held its
// lock while prompting would block that thread until the wait gave up.
TEST(PromptingPasswordsTest, PromptRunsWithoutTheStoreLock) {
  struct WaitingPrompt : PasswordPrompt {
    std::optional<std::string> prompt_password(const std::string&, const std::string&) override {
      other = std::thread([this] {
        store->remember(std::string("from elsewhere"));
        remembered.set();
      });
      in_time = remembered.wait(20.0);
      return std::nullopt;
    }
    Passwords* store = nullptr;
    std::thread other;
    threads::Flag remembered;
    bool in_time = false;
  };
  auto prompt = std::make_shared<WaitingPrompt>();
  PromptingPasswords store(prompt);
  prompt->store = &store;
  EXPECT_THROW(store.find_by_check([](const std::string&) { return false; }), WrongPassword);
  prompt->other.join();
  EXPECT_TRUE(prompt->in_time);
  EXPECT_EQ(store.known(), (Strings{"from elsewhere"}));
}

}  // namespace
}  // namespace vesk::passwords
