/*
 * Writes commands, environment assignments and names as text for crontab lines and systemd unit
 * files, and reads several of these forms back. A crontab command has two layers: words are quoted
 * for sh, then "%" is escaped for cron, and cron_to_shell() takes off the outer one. Unit file
 * words have one layer of double quotes with escapes, written and parsed by a pair of helpers that
 * share a flag for "$". Control characters are refused in commands and values, because a line
 * break would end the entry early. The parsers answer nullopt for text they can't read.
 */
#include "scheduler/quoting.h"

#include <cstdio>

#include "vesk/errors.h"

namespace scheduler {

namespace {

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string hex_byte(unsigned char c, const char* prefix) {
  // The prefixes passed here have one or two characters, so with two digits and the terminator at
  // most 5 of the 8 bytes are used.
  char text[8];
  std::snprintf(text, sizeof text, "%s%02x", prefix, c);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void check_argument(std::string_view arg) {
  // The bytes must be unsigned: as signed char, the bytes of UTF-8 characters above 0x7f would be
  // negative and count as below 0x20.
  for (unsigned char c : arg) {
    if (c < 0x20 || c == 0x7f) {
      throw vesk::ValueError("Scheduled commands can't hold control characters");
    }
  }
}

std::string sh_quote(std::string_view arg) {
  std::string word = "'";
  for (char c : arg) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoted part is closed, an escaped
      // quote added and a new part opened: it's becomes 'it'\''s'.
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

void check_assignment(std::string_view assignment) {
  check_argument(assignment);
  const size_t eq = assignment.find('=');
  // crontab_command() writes the name unquoted, so nothing with a meaning to the shell may pass.
  // "=x" and "1A=x" are refused; "A=" is accepted with an empty value.
  bool name_ok =
      eq != std::string_view::npos && eq > 0 && !(assignment[0] >= '0' && assignment[0] <= '9');
  for (size_t i = 0; name_ok && i < eq; ++i) {
    const unsigned char c = static_cast<unsigned char>(assignment[i]);
    name_ok = is_alnum(c) || c == '_';
  }
  if (!name_ok) {
    throw vesk::ValueError("Not an environment variable assignment: " + std::string(assignment));
  }
}

std::string crontab_command(const std::vector<std::string>& argv, const std::string& wdir,
                            const std::vector<std::string>& env) {
  auto cron_word = [](std::string_view arg) {
    check_argument(arg);
    std::string word = sh_quote(arg);
    std::string out;
    for (char c : word) {
      if (c == '%') {
        // cron ends the command at a bare "%". The escape stands outside the quotes, so that sh
        // reads a plain "%" whether or not cron has removed the backslash: 50% becomes '50'\%''.
        out += "'\\%'";
      } else {
        out += c;
      }
    }
    return out;
  };
  std::string command = "cd " + cron_word(wdir) + " &&";
  for (const std::string& assignment : env) {
    check_assignment(assignment);
    const size_t eq = assignment.find('=');
    command += ' ';
    // Name and "=" stay outside the quotes, since sh takes a word as an assignment only when they
    // are unquoted.
    command.append(assignment, 0, eq + 1);
    command += cron_word(std::string_view(assignment).substr(eq + 1));
  }
  command += " exec";
  for (const std::string& arg : argv) {
    command += ' ';
    command += cron_word(arg);
  }
  return command;
}

std::string cron_to_shell(std::string_view command) {
  std::string out;
  bool escaped = false;
  for (char c : command) {
    if (escaped) {
      if (c == '%') out.pop_back();
      out += c;
      escaped = false;
      continue;
    }
    if (c == '%') break;
    out += c;
    escaped = c == '\\';
  }
  return out;
}

namespace {

// Double-quoted words; "$" doubled only where systemd expands variables (ExecStart=, not
// Environment=).
std::string systemd_words(const std::vector<std::string>& argv, bool variables) {
  std::string line;
  for (const std::string& arg : argv) {
    check_argument(arg);
    if (!line.empty()) line += ' ';
    // The quotes are written for an empty argument too, so it stays a word of its own.
    line += '"';
    for (char c : arg) {
      switch (c) {
        case '\\':
          line += "\\\\";
          break;
        case '"':
          line += "\\\"";
          break;
        case '%':
          line += "%%";
          break;
        case '$':
          line += variables ? "$$" : "$";
          break;
        default:
          line += c;
      }
    }
    line += '"';
  }
  return line;
}

std::optional<std::vector<std::string>> parse_systemd_words(std::string_view line, bool variables) {
  std::vector<std::string> words;
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (true) {
    while (i < n && blank(line[i])) ++i;
    if (i == n) break;
    std::string word;
    char quote = 0;
    for (; i < n; ++i) {
      const char c = line[i];
      if (!quote && blank(c)) break;
      // Quotes may open and close within a word: a"b c"d is the single word ab cd, and an empty
      // pair is an empty word.
      if (!quote && (c == '"' || c == '\'')) {
        quote = c;
        continue;
      }
      if (quote && c == quote) {
        quote = 0;
        continue;
      }
      // Checked inside quotes as well, because systemd expands "%" and "$" there too.
      const bool special = c == '%' || (c == '$' && variables);
      if (special && i + 1 < n && line[i + 1] == c) {
        word += c;
        ++i;
        continue;
      }
      // A lone "%" is a specifier and "$" a variable: not ours, so not accepted here.
      if (special) return std::nullopt;
      if (c != '\\') {
        word += c;
        continue;
      }
      if (++i == n) return std::nullopt;
      switch (line[i]) {
        case '\\':
          word += '\\';
          break;
        case '"':
          word += '"';
          break;
        case '\'':
          word += '\'';
          break;
        case 'n':
          word += '\n';
          break;
        case 't':
          word += '\t';
          break;
        case ' ':
          word += ' ';
          break;
        case 'x': {
          if (i + 2 >= n) return std::nullopt;
          const int high = hex_value(line[i + 1]), low = hex_value(line[i + 2]);
          // \x41 gives 4 * 16 + 1 = 65, the letter A. \x00 is refused, since a program argument
          // can't contain a zero byte.
          if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
          word += static_cast<char>(high * 16 + low);
          i += 2;
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // The text ended inside an open quote.
    if (quote) return std::nullopt;
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

std::string systemd_exec_line(const std::vector<std::string>& argv) {
  return systemd_words(argv, true);
}

std::optional<std::vector<std::string>> parse_systemd_exec_line(std::string_view line) {
  return parse_systemd_words(line, true);
}

std::string systemd_environment(const std::vector<std::string>& env) {
  for (const std::string& assignment : env) check_assignment(assignment);
  return systemd_words(env, false);
}

std::optional<std::vector<std::string>> parse_systemd_environment(std::string_view line) {
  return parse_systemd_words(line, false);
}

std::string systemd_plain_value(std::string_view text) {
  check_argument(text);
  // A backslash at the end of a unit file line continues it, so the next line would become part of
  // this value.
  if (!text.empty() && text.back() == '\\') {
    throw vesk::ValueError("A unit file value can't end with a backslash");
  }
  std::string value;
  for (char c : text) {
    value += c;
    if (c == '%') value += '%';
  }
  return value;
}

std::string systemd_escape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // "/" takes over "-", so a real "-" has to be written as a hex escape to stay distinct: a/b-c
    // becomes a-b\x2dc. A leading "." is escaped as well.
    if (c == '/') {
      out += '-';
    } else if ((c == '.' && i == 0) || !(is_alnum(c) || c == ':' || c == '_' || c == '.')) {
      out += hex_byte(c, "\\x");
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string encode_tag(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    // "=" is itself escaped (as =3d), so each "=" in a tag starts an escape and decoding is
    // unambiguous. Blanks go too: "My job" becomes My=20job.
    if (is_alnum(c) || c == '_' || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += hex_byte(c, "=");
    }
  }
  return out;
}

std::optional<std::string> decode_tag(std::string_view tag) {
  std::string out;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (tag[i] != '=') {
      out += tag[i];
      continue;
    }
    // Two digits must follow: in "a=2", i is 1 and 1 + 2 reaches the size 3, so the tag is
    // refused. Capital digits and needless escapes do decode here; CrontabScheduler::parse_line()
    // encodes the name again and compares, which rules such tags out.
    if (i + 2 >= tag.size()) return std::nullopt;
    const int high = hex_value(tag[i + 1]), low = hex_value(tag[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace scheduler
