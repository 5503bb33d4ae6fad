/*
 * Finds the password that passes a caller's check among those remembered in memory, and lets the
 * prompting variant ask the user when none does. The mutex guards the list and the last match;
 * both searches work on copies, so a slow check or an open prompt doesn't hold up other threads.
 */
#include "vesk/passwords/passwords.h"

#include <algorithm>

#include "vesk/errors.h"

namespace vesk::passwords {

void Passwords::remember(const std::optional<std::string>& passwd) {
  if (!passwd) return;
  std::lock_guard lock(mutex_);
  if (std::find(cache_.begin(), cache_.end(), *passwd) == cache_.end()) cache_.push_back(*passwd);
}

void Passwords::forget(const std::string& passwd) {
  std::lock_guard lock(mutex_);
  std::erase(cache_, passwd);
  // The last match is a separate copy; left behind, it would still be tried first.
  if (last_match_ == passwd) last_match_.reset();
}

std::string Passwords::find_by_check(const Check& check, const std::string&, const std::string&) {
  std::optional<std::string> last = last_match();
  if (last && check(*last)) return *last;
  for (const std::string& candidate : known()) {
    if (last && candidate == *last) continue;  // tested just above
    if (!check(candidate)) continue;
    std::lock_guard lock(mutex_);
    last_match_ = candidate;
    return candidate;
  }
  throw WrongPassword();
}

std::vector<std::string> Passwords::known() const {
  std::lock_guard lock(mutex_);
  return cache_;
}

std::optional<std::string> Passwords::last_match() const {
  std::lock_guard lock(mutex_);
  return last_match_;
}

PromptingPasswords::PromptingPasswords(std::shared_ptr<PasswordPrompt> prompt)
    : prompt_(std::move(prompt)) {
  if (!prompt_) throw ValueError("A prompting password store needs a prompt");
}

std::string PromptingPasswords::find_by_check(const Check& check, const std::string& dialog_title,
                                              const std::string& dialog_text) {
  // Unlike the base, this search goes strictly in remembered order and leaves the last match
  // alone.
  for (const std::string& candidate : known()) {
    if (check(candidate)) return candidate;
  }
  std::string message = dialog_text;
  bool failed_before = false;
  for (;;) {
    std::optional<std::string> entered = prompt_password(dialog_title, message);
    if (!entered) throw WrongPassword();
    if (check(*entered)) {
      // Later searches find it through known() and needn't ask for it again.
      remember(entered);
      return *entered;
    }
    // Only the first failure adds the line: a text "T" becomes the retry line followed by "T" and
    // stays so for further questions.
    if (!failed_before) {
      failed_before = true;
      message = std::string(kRetryLine) + "\n" + message;
    }
  }
}

std::optional<std::string> PromptingPasswords::prompt_password(const std::string& title,
                                                               const std::string& message) {
  return prompt_->prompt_password(title, message);
}

}  // namespace vesk::passwords
