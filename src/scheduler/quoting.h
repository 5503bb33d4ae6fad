// How a registered command is written for the back end that runs it, so that no argument (a job
// name in particular) can run a command of its own or break the line or file it stands in.
//
// Arguments holding a control character (a line break above all) are refused with ValueError
// "Scheduled commands can't hold control characters": neither a crontab line nor a unit file
// line can carry a line break, and encoding one would need a decoder on the other side. Any other
// byte, non-ASCII included, passes through unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scheduler {

// ValueError when `arg` holds a byte below 0x20 or 0x7f.
void check_argument(std::string_view arg);

// One POSIX shell word: the text in single quotes, each single quote written as '\''.
std::string sh_quote(std::string_view arg);

// ValueError unless `assignment` is NAME=value with NAME a shell variable name (and no control
// character anywhere).
void check_assignment(std::string_view assignment);

// A crontab command for the program `argv[0]` with its arguments, started in `wdir` with the
// variables `env` ("NAME=value") set:
//   cd 'WDIR' && NAME='VALUE'... exec 'APP' 'ARG'...
// Every word is single-quoted for /bin/sh. cron itself turns an unescaped "%" into a line break
// (the rest of the line becomes the command's input) and "\%" into "%", so a "%" is written
// outside the quotes as '\%' ('a%b' becomes 'a'\%'b'): cron leaves "%" and the shell takes a
// bare "%" as it is. The backslash then never follows a character of the argument.
std::string crontab_command(const std::vector<std::string>& argv, const std::string& wdir,
                            const std::vector<std::string>& env = {});
// What cron hands to /bin/sh for a command: the text up to the first unescaped "%", with "\%"
// made "%". (The rest, cron's input lines, is dropped.)
std::string cron_to_shell(std::string_view command);

// An ExecStart= value: each argument in double quotes with "\\" and "\"" escaped, "%" written
// "%%" (systemd's specifiers) and "$" written "$$" (systemd's variable expansion).
std::string systemd_exec_line(const std::vector<std::string>& argv);
// Our reader of that quoting (double or single quotes, bare words, C escapes, "%%", "$$"), as
// systemd splits a command line; nullopt for text it would reject (an open quote, a bad escape).
std::optional<std::vector<std::string>> parse_systemd_exec_line(std::string_view line);
// An Environment= value for the assignments `env` ("NAME=value"): each in double quotes with
// "\\" and "\"" escaped and "%" written "%%" (systemd expands no variables there); and back.
std::string systemd_environment(const std::vector<std::string>& env);
std::optional<std::vector<std::string>> parse_systemd_environment(std::string_view line);
// A value of a unit file setting that takes plain text (Description=, WorkingDirectory=): "%"
// written "%%", a trailing backslash (which would join the next line) refused with ValueError.
std::string systemd_plain_value(std::string_view text);

// systemd's escaping of a string for a unit name (as systemd-escape does without --path): "/"
// becomes "-", every byte outside [A-Za-z0-9:_.] and a leading "." become \xNN.
std::string systemd_escape(std::string_view text);

// A task name as a crontab tag: bytes outside [A-Za-z0-9_.-] as "=XX" (hex), so that the tag
// holds no "%", quote, blank or line break; and back (nullopt for a malformed tag).
std::string encode_tag(std::string_view name);
std::optional<std::string> decode_tag(std::string_view tag);

}  // namespace scheduler
