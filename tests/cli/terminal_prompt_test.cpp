/*
 * Tests the terminal password prompt against a pseudo-terminal instead of a real one. The prompt
 * runs on a second thread on the slave side while the test reads the screen and types on the
 * master side. The order matters: wait for the question, check echo, type, collect the answer,
 * then check the screen and echo again. Further tests cover a path that can't be opened and the
 * choice of password store with and without a terminal.
 */
#include "cli/terminal_prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "vesk/context/state.h"
#include "vesk/errors.h"

namespace cli {
namespace {

using vesk::passwords::Passwords;
using vesk::passwords::PromptingPasswords;

// A pseudo-terminal: the code under test opens its slave side by name, the test plays the user
// on the master side. The test keeps the slave open too, to read its settings.
class Pty {
 public:
  Pty() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal, so
    // a typed Ctrl-C or a hang-up there doesn't signal the test run.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    slave_path_ = ::ptsname(master_);
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal's slave");
  }
  ~Pty() {
    hang_up();
    ::close(slave_);
  }
  const std::string& slave_path() const { return slave_path_; }
  bool echo_on() const {
    termios t{};
    return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  // What the terminal showed until `text` appeared (or 20 s passed).
  std::string read_until(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      // Waits at most 100 ms at a time, so a silent terminal still brings the loop back to its
      // deadline check.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      screen_.append(buf, static_cast<size_t>(n));
    }
    // screen_ keeps everything read so far, so a later call also finds text that arrived during an
    // earlier one.
    return screen_;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void hang_up() {
    if (master_ >= 0) ::close(master_);
    // With -1 here the destructor can call this again after a test has hung up, without closing
    // the descriptor twice.
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::string screen_;
};

TEST(TerminalPromptTest, ReadsTheAnswerWithoutEchoAndRestoresTheTerminal) {
  struct Case {
    const char* name;
    std::string keys;
    std::optional<std::string> answer;
  };
  // Some literals are split to end a hex escape: in \x08 followed by "et", the e would count as
  // another hex digit. A cancelled question gives nullopt, unlike a bare Enter, which gives an
  // empty answer.
  const Case cases[] = {
      {"enter", "s3cret\r", "s3cret"},
      {"line feed", "s3cret\n", "s3cret"},
      {"backspace", "s3crex\x7ft\r", "s3cret"},
      {"backspace over a two-byte character",
       "s3cr\xc3\xa9\x08"
       "et\r",
       "s3cret"},
      {"backspace over a four-byte character",
       "s3cre\xf0\x9f\x98\x80\x7f"
       "t\r",
       "s3cret"},
      // A byte that is no UTF-8 (Latin-1 "©" typed on a terminal set up for it) is one
      // character: the one before it stays.
      {"backspace over a stray byte", "s3cret\xa9\x7f\r", "s3cret"},
      {"line erased", "typo\x15s3cret\r", "s3cret"},
      {"empty answer", "\r", ""},
      {"ctrl-d inside a line", "s3c\x04ret\r", "s3cret"},
      {"ctrl-c", "s3c\x03", std::nullopt},
      {"ctrl-d on an empty line", "\x04", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    auto terminal = platform::posix_terminal(pty.slave_path());
    ASSERT_TRUE(terminal->available());
    TerminalPasswordPrompt prompt(*terminal);
    // prompt_password blocks until the user is done, hence the second thread. The future is
    // declared after the objects the lambda refers to, so it is destroyed first, and its
    // destructor waits for the thread.
    auto answer = std::async(std::launch::async, [&] {
      return prompt.prompt_password("Restore", "Password for bucket");
    });
    const std::string question = pty.read_until("Password: ");
    EXPECT_NE(question.find("Restore"), std::string::npos);
    EXPECT_NE(question.find("Password for bucket"), std::string::npos);
    EXPECT_FALSE(pty.echo_on());
    pty.type(c.keys);
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      pty.hang_up();  // ends the read, so the future can finish
      answer.wait();
      FAIL() << "no answer";
    }
    EXPECT_EQ(answer.get(), c.answer);
    // With echo off, nothing comes between the question and the line break after it, so both are
    // awaited as one text.
    const std::string screen = pty.read_until("Password: \r\n");
    EXPECT_EQ(screen.find("s3c"), std::string::npos) << "the answer was echoed: " << screen;
    EXPECT_TRUE(pty.echo_on());
  }
}

TEST(TerminalPromptTest, WithoutATerminalNothingIsAsked) {
  auto terminal = platform::posix_terminal("/nonexistent/brenvik-tty");
  EXPECT_FALSE(terminal->available());
  EXPECT_EQ(terminal->read_secret("Password: "), std::nullopt);
  EXPECT_EQ(TerminalPasswordPrompt(*terminal).prompt_password("t", "m"), std::nullopt);
}

TEST(TerminalPromptTest, ConsoleStorePromptsOnlyWhenATerminalIsAttached) {
  vesk::context::StateScope scope(vesk::context::State::get()->child());
  auto none = platform::posix_terminal("/nonexistent/brenvik-tty");
  auto store = activate_console_passwords(*none);
  EXPECT_EQ(Passwords::get(), store);
  EXPECT_EQ(dynamic_cast<PromptingPasswords*>(store.get()), nullptr);
  // The check accepts any string, so the exception means the store had no candidate to offer.
  EXPECT_THROW(store->find_by_check([](const std::string&) { return true; }), vesk::WrongPassword);

  vesk::context::StateScope inner(vesk::context::State::get()->child());
  Pty pty;
  auto terminal = platform::posix_terminal(pty.slave_path());
  auto prompting = activate_console_passwords(*terminal);
  EXPECT_EQ(Passwords::get(), prompting);
  EXPECT_NE(dynamic_cast<PromptingPasswords*>(prompting.get()), nullptr);
}

}  // namespace
}  // namespace cli
