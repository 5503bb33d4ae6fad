// The password store: the one place that knows the candidate passwords of the running process
// and, in its prompting form, asks the user when none of them fits. Decrypting a stored object
// needs the password it was encrypted with, but an object only carries a digest that lets a
// candidate be verified; callers hand the store that verification as a predicate.
//
// Passwords lives in memory only, for the life of the process: nothing is written anywhere, and
// nothing is logged. It is a context service: Passwords::get() answers the instance active in
// the caller's context (a base instance by default; start-up activates a prompting one).
//
// Thread-safety: every operation is safe for concurrent use. The store's lock guards only the
// set and the last match; candidates are tested on a snapshot and prompts run without it, so
// checks (one bcrypt computation each, typically) of several threads run side by side and a
// password may be remembered while another thread tests or prompts.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vesk/context/service.h"

namespace vesk::passwords {

class Passwords : public context::Service<Passwords> {
 public:
  static constexpr const char* kServiceName = "Passwords";
  static constexpr const char* kDefaultTitle = "Password";
  static constexpr const char* kDefaultText = "Password required";

  using Check = std::function<bool(const std::string&)>;

  virtual ~Passwords() = default;

  // Adds a password; nullopt and a password already known change nothing. The empty text is a
  // password like any other.
  void remember(const std::optional<std::string>& passwd);
  // Removes a password (also as the last match); one not known changes nothing. For a password
  // the process no longer needs to hold (the application password in job mode).
  void forget(const std::string& passwd);

  // The first known password that passes `check`: the last match first, then the others in the
  // order they were remembered; the one found becomes the last match. WrongPassword when none
  // passes. The title and text are for variants that ask the user; the base never asks. An
  // error raised by `check` propagates.
  virtual std::string find_by_check(const Check& check,
                                    const std::string& dialog_title = kDefaultTitle,
                                    const std::string& dialog_text = kDefaultText);

  // A snapshot of the known passwords in the order they were remembered.
  std::vector<std::string> known() const;

 protected:
  std::optional<std::string> last_match() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> cache_;  // no duplicates
  std::optional<std::string> last_match_;
};

// How a prompting store asks the user for a password.
class PasswordPrompt {
 public:
  virtual ~PasswordPrompt() = default;
  // The text the user entered, or nullopt when the question was cancelled (or can't be asked).
  // Called from any thread; an implementation serialises its own questions if it must.
  virtual std::optional<std::string> prompt_password(const std::string& title,
                                                     const std::string& message) = 0;
};

// The store with a prompt. find_by_check() first tests the known passwords (in the order they
// were remembered); when none passes it asks the user, again and again until a password passes
// (it is then remembered and returned) or the user cancels (WrongPassword). From the second
// question on, the message starts with kRetryLine and a line break (added once).
class PromptingPasswords : public Passwords {
 public:
  static constexpr const char* kRetryLine = "The password you've entered is invalid. Try again.";

  explicit PromptingPasswords(std::shared_ptr<PasswordPrompt> prompt);

  std::string find_by_check(const Check& check, const std::string& dialog_title = kDefaultTitle,
                            const std::string& dialog_text = kDefaultText) override;

  std::optional<std::string> prompt_password(const std::string& title, const std::string& message);

 private:
  std::shared_ptr<PasswordPrompt> prompt_;
};

}  // namespace vesk::passwords
