// The terminal side of the command line: where commands write, and how they ask for what must
// not appear in the argument list or on the screen (secrets, the application password).
//
// When standard input is a terminal, questions go to the hidden prompt of `terminal` (echo off);
// otherwise each answer is the next line of `in` (so a secret can be piped in from a password
// manager or a file). Secrets read here are never written anywhere but into the settings.
//
// A Console belongs to the thread that runs the command.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "appstate/config.h"
#include "platform/terminal.h"

namespace cli {

struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool in_is_terminal;
  platform::Terminal& terminal;
};

// One answer: the hidden prompt's line, or the next line of `in` without its line end ("\n" or
// "\r\n"). None when the prompt was cancelled or the input has ended.
std::optional<std::string> read_secret(Console& console, const std::string& prompt);

inline constexpr const char* kProtectedTitle = "Protected application";
inline constexpr const char* kProtectedText =
    "This application is protected. Enter the password to proceed:";

// When `config` holds an application password that has not been given yet, asks for it: on a
// terminal again and again until it is right, from piped input once. The right password makes
// the configuration saveable (release_immutable); no answer or a wrong piped one raises
// WrongPassword. Does nothing without a password.
void require_app_password(appstate::Config& config, Console& console);

}  // namespace cli
