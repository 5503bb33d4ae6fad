// The terminal the user sits at, for questions whose answer must not be shown (passwords).
//
// Terminal::get() answers the process-wide instance on the controlling terminal ("/dev/tty"),
// which works whatever standard input and output are redirected to. posix_terminal() makes one
// on another device (tests give it a pseudo-terminal). Tests that need no device implement the
// interface themselves.
//
// read_secret() is safe for concurrent use: questions from several threads are asked one after
// the other, never interleaved on the screen.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

class Terminal {
 public:
  virtual ~Terminal() = default;

  static Terminal& get();

  // Whether the terminal can be opened (false in a job run without one, under CI, ...).
  virtual bool available() = 0;

  // Writes `prompt`, reads one line with echo off and answers it without its line end. Editing:
  // Backspace erases the last character, Ctrl-U the whole line. nullopt when there is no
  // terminal, when the user cancels (Ctrl-C, or Ctrl-D on an empty line) or when the input ends.
  // The terminal's settings are restored in every case; the line typed ahead before the
  // question is discarded.
  virtual std::optional<std::string> read_secret(const std::string& prompt) = 0;
};

std::unique_ptr<Terminal> posix_terminal(std::string device = "/dev/tty");

}  // namespace platform
