/*
 * Turns the program's arguments into a CommandLine or throws UsageError with the reason.
 * parse_command_line() takes out --console, reads the global options at the front, and passes the
 * remaining words to parse_command(), which chooses the parser for the command. The parsers share
 * one Tokens queue, from which words are taken front to back, and each refuses words left over.
 * Nothing is run or looked up here: schedule times and limit numbers pass through as text, to be
 * checked by the command.
 */
#include "cli/command_line.h"

#include <charconv>
#include <deque>

#include "vesk/format.h"

namespace cli {

namespace {

using vesk::format;

// Splits an option token into its name and an attached value ("--job=x", "-jx").
struct OptionToken {
  std::string name;
  std::optional<std::string> value;
};

// Splits a long option at its first "=", so "--job=a=b" gives --job and a=b, and "--job=" gives an
// empty value, which is not the same as none. Short options have no "=" form: "-jx" gives -j and
// x, while "-j=x" gives -j and =x.
OptionToken split_option(const std::string& token) {
  if (token.starts_with("--")) {
    size_t eq = token.find('=');
    if (eq == std::string::npos) return {token, std::nullopt};
    return {token.substr(0, eq), token.substr(eq + 1)};
  }
  if (token.size() > 2) return {token.substr(0, 2), token.substr(2)};
  return {token, std::nullopt};
}

// The tokens of a command, with its options taken out as they are met.
class Tokens {
 public:
  explicit Tokens(std::deque<std::string> tokens) : tokens_(std::move(tokens)) {}

  bool empty() const { return tokens_.empty(); }
  // Removes and returns the front word. `what` serves only the error text, so parsers can take a
  // required word without testing for the end first.
  std::string take(const char* what) {
    if (tokens_.empty()) throw UsageError(format("missing %s", what));
    std::string token = std::move(tokens_.front());
    tokens_.pop_front();
    return token;
  }
  // The value of option `name` (attached or the next token).
  std::string option_value(const OptionToken& option) {
    // An attached value wins, even an empty one. Otherwise the next token is the value whatever it
    // looks like: `--target --x` makes --x the target.
    if (option.value) return *option.value;
    // Tested before take(), whose own message would read "missing --target".
    if (tokens_.empty()) throw UsageError(format("%s option requires an argument", option.name));
    return take(option.name.c_str());
  }
  void expect_end() const {
    if (!tokens_.empty()) throw UsageError(format("unexpected argument: %s", tokens_.front()));
  }

 private:
  std::deque<std::string> tokens_;
};

// Answers a pointer into the static table of setting_keys(), which stays valid until the program
// ends, or null for an unknown name.
const SettingKey* find_setting_key(const std::string& name) {
  for (const SettingKey& key : setting_keys()) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

Command parse_config(Tokens& tokens) {
  std::string sub = tokens.take("config command (show or set)");
  if (sub == "show") {
    tokens.expect_end();
    return ConfigShow{};
  }
  if (sub != "set") throw UsageError(format("unknown config command: %s", sub));
  ConfigSet set{tokens.take("setting name"), std::nullopt};
  const SettingKey* key = find_setting_key(set.key);
  if (!key) throw UsageError(format("unknown setting: %s", set.key));
  if (key->secret) {
    // The value must not be shown: it may already be in a shell history, but never in our
    // messages or logs.
    if (!tokens.empty()) {
      throw UsageError(format(
          "the value of %s is read from standard input or a prompt, never from the command line",
          set.key));
    }
    // The value is left unset, since it does not come from the arguments.
    return set;
  }
  set.value = tokens.take("value");
  tokens.expect_end();
  return set;
}

// Options and plain words may be mixed in any order. After "--" each token counts as plain, so
// `job add -- -x /src` names a job -x; a lone "-" is plain as well. A repeated --target keeps the
// last value, while masks and folders add up.
JobAdd parse_job_add(Tokens& tokens) {
  JobAdd add;
  std::vector<std::string> positional;
  bool options_ended = false;
  while (!tokens.empty()) {
    std::string token = tokens.take("argument");
    if (options_ended || !token.starts_with("-") || token == "-") {
      positional.push_back(std::move(token));
      continue;
    }
    if (token == "--") {
      options_ended = true;
      continue;
    }
    OptionToken option = split_option(token);
    if (option.name == "--target") {
      add.target = tokens.option_value(option);
    } else if (option.name == "--exclude-mask") {
      add.exclude_masks.push_back(tokens.option_value(option));
    } else if (option.name == "--exclude-folder") {
      add.exclude_folders.push_back(tokens.option_value(option));
    } else if (option.name == "--propagate-deletes" && !option.value) {
      // Reached only without an attached value, so --propagate-deletes=no is refused instead of
      // being read as a yes.
      add.propagate_deletes = true;
    } else {
      throw UsageError(format("no such option: %s", option.name));
    }
  }
  // Counted after the loop, because options may stand before, between or after the two words.
  if (positional.size() < 2) throw UsageError("job add needs a NAME and a SOURCE folder");
  if (positional.size() > 2) throw UsageError(format("unexpected argument: %s", positional[2]));
  add.name = positional[0];
  add.source = positional[1];
  return add;
}

// "10", "10%" or "2.5": a share above 0 and at most 100.
double parse_percent(const std::string& text) {
  // Only one percent sign is cut off: "10%" leaves 10, while "10%%" leaves "10%" and fails below.
  std::string number = text.ends_with("%") ? text.substr(0, text.size() - 1) : text;
  double value = 0;
  const char* end = number.data() + number.size();
  auto [stop, error] = std::from_chars(number.data(), end, value);
  // from_chars stops at the first character it can't use, so "10x" yields 10 with `stop` short of
  // `end` and is refused. The range test is negated as a whole to catch "nan" too, for which both
  // comparisons are false.
  if (number.empty() || error != std::errc() || stop != end || !(value > 0 && value <= 100)) {
    throw UsageError(
        format("--sample needs a percentage above 0 and at most 100, not %s", text));
  }
  return value;
}

Verify parse_verify(Tokens& tokens) {
  Verify verify;
  bool have_path = false;
  bool options_ended = false;
  while (!tokens.empty()) {
    std::string token = tokens.take("argument");
    if (options_ended || !token.starts_with("-") || token == "-") {
      // A flag is used instead of testing the path for emptiness, so that an empty argument also
      // counts as the one path allowed.
      if (have_path) throw UsageError(format("unexpected argument: %s", token));
      verify.path = std::move(token);
      have_path = true;
      continue;
    }
    if (token == "--") {
      options_ended = true;
      continue;
    }
    OptionToken option = split_option(token);
    if (option.name != "--sample") throw UsageError(format("no such option: %s", option.name));
    // A repeated --sample keeps the last percentage, but each one has to be valid.
    verify.sample_percent = parse_percent(tokens.option_value(option));
  }
  return verify;
}

// The schedule's words by their shape; the values (times, days, hours) are checked when the
// command runs.
JobSchedule parse_job_schedule(Tokens& tokens) {
  // The job name is taken before the kind of schedule, in the order the user types them.
  JobSchedule schedule{tokens.take("job name"), {}};
  const std::string kind = tokens.take("schedule (daily, weekly, every or off)");
  size_t count = 0;
  if (kind == "daily") {
    count = 1;
  } else if (kind == "weekly" || kind == "every") {
    count = 2;
  } else if (kind != "off") {
    throw UsageError(format("unknown schedule: %s", kind));
  }
  // The kind leads the list and its words follow: `every 6 hours` gives every, 6, hours, and
  // `weekly mon,thu 02:30` gives weekly, mon,thu, 02:30. For `off` the list stays empty.
  if (kind != "off") schedule.schedule.push_back(kind);
  for (size_t i = 0; i < count; ++i) {
    schedule.schedule.push_back(tokens.take(kind == "daily" ? "time (HH:MM)"
                                            : kind == "every"
                                                ? (i == 0 ? "number of hours" : "hours")
                                            : i == 0 ? "days (like mon,thu)"
                                                     : "time (HH:MM)"));
  }
  tokens.expect_end();
  return schedule;
}

// "deletion-limit" and the shape of its value; the numbers are checked when the command runs.
JobSet parse_job_set(Tokens& tokens) {
  // Braced initialisers are evaluated left to right, so the job name is taken before the setting.
  // Arguments of a function call would have no such order.
  JobSet set{tokens.take("job name"), tokens.take("setting (deletion-limit)"), {}};
  if (set.key != "deletion-limit") throw UsageError(format("unknown job setting: %s", set.key));
  set.value.push_back(tokens.take("deletion limit (PERCENT%, N files or off)"));
  // The second word is optional at this point; whether it fits the first is decided below.
  if (!tokens.empty()) set.value.push_back(tokens.take("word"));
  tokens.expect_end();
  // A reference into the vector, so it may be bound only after the last push_back, which could
  // move the elements.
  const std::string& first = set.value.front();
  // Two shapes pass: `off` or `50%` alone, and a count followed by its unit, as in `1000 files` or
  // `1 file`. A bare `1000`, `off files` and `50% files` fit neither and are refused.
  const bool one_word = set.value.size() == 1 && (first == "off" || first.ends_with("%"));
  const bool files = set.value.size() == 2 && first != "off" && !first.ends_with("%") &&
                     (set.value[1] == "files" || set.value[1] == "file");
  if (!one_word && !files) {
    throw UsageError("a deletion limit is PERCENT% (like 50%), N files (like 1000 files) or off");
  }
  return set;
}

Command parse_job(Tokens& tokens) {
  std::string sub = tokens.take("job command (list, add, remove, rename, schedule or set)");
  if (sub == "list") {
    tokens.expect_end();
    return JobList{};
  }
  if (sub == "add") return parse_job_add(tokens);
  if (sub == "remove") {
    JobRemove remove{tokens.take("job name")};
    tokens.expect_end();
    return remove;
  }
  if (sub == "rename") {
    JobRename rename;
    rename.old_name = tokens.take("job name");
    rename.new_name = tokens.take("new job name");
    tokens.expect_end();
    return rename;
  }
  if (sub == "schedule") return parse_job_schedule(tokens);
  if (sub == "set") return parse_job_set(tokens);
  throw UsageError(format("unknown job command: %s", sub));
}

// Commands without arguments still call expect_end(), so `buckets x` is an error and the x is not
// silently ignored.
Command parse_command(const std::string& word, Tokens& tokens) {
  if (word == "config") return parse_config(tokens);
  if (word == "job") return parse_job(tokens);
  if (word == "buckets") {
    tokens.expect_end();
    return Buckets{};
  }
  if (word == "ls") {
    Ls ls;
    if (!tokens.empty()) ls.path = tokens.take("path");
    tokens.expect_end();
    return ls;
  }
  if (word == "restore") {
    Restore restore;
    restore.path = tokens.take("PATH in the target");
    restore.dest = tokens.take("DEST folder or file");
    tokens.expect_end();
    return restore;
  }
  if (word == "validate") {
    tokens.expect_end();
    return Validate{};
  }
  if (word == "verify") return parse_verify(tokens);
  if (word == "self-check") {
    tokens.expect_end();
    return SelfCheck{};
  }
  if (word == "install-launcher") {
    tokens.expect_end();
    return InstallLauncher{};
  }
  throw UsageError(format("unknown command: %s", word));
}

// Takes the global option at the front of `tokens`; false when the front is not an option.
bool take_global_option(std::deque<std::string>& tokens, CommandLine& line) {
  // Needs a non-empty queue, which the caller tests. The token is copied because pop_front()
  // destroys the original.
  const std::string token = tokens.front();
  if (!token.starts_with("-") || token == "-") return false;
  tokens.pop_front();
  // The "--" is already removed here, so the next word is read as the command even when it starts
  // with a dash.
  if (token == "--") return false;
  // Only the job option makes use of an attached value. The flags are compared as whole tokens, so
  // --help=x and -hx end in the error below.
  OptionToken option = split_option(token);
  if (option.name == "-j" || option.name == "--job") {
    if (!option.value) {
      if (tokens.empty()) throw UsageError(format("%s option requires an argument", option.name));
      option.value = tokens.front();
      tokens.pop_front();
    }
    // With several job options the last one counts.
    line.job = *option.value;
  } else if (token == "--lift-deletion-limit") {
    line.lift_deletion_limit = true;
  } else if (token == "--console") {
    line.console = true;
  } else if (token == "-h" || token == "--help") {
    line.help = true;
  } else if (token == "--version") {
    line.version = true;
  } else {
    throw UsageError(format("no such option: %s", option.name));
  }
  return true;
}

}  // namespace

// The setting names are written out by hand, so a change to setting_keys() or to a command's words
// has to be repeated here.
const char* usage_text() {
  return "usage: brenvik [--console] [-j NAME [--lift-deletion-limit]]\n"
         "       brenvik config show\n"
         "       brenvik config set KEY VALUE     (KEY: id, bucket, compress, encrypt, rrs,\n"
         "                                       endpoint, path-style, signature, region,\n"
         "                                       transfers, bandwidth-limit,\n"
         "                                       multipart-threshold, storage-class,\n"
         "                                       feedback-url)\n"
         "       brenvik config set KEY           (KEY: secret, encryption-key, password,\n"
         "                                       legacy-key; the value is read from\n"
         "                                       standard input)\n"
         "       brenvik job list\n"
         "       brenvik job add NAME SOURCE [--target PATH] [--exclude-mask MASK]...\n"
         "                       [--exclude-folder PATH]... [--propagate-deletes]\n"
         "       brenvik job remove NAME\n"
         "       brenvik job rename NAME NEW-NAME\n"
         "       brenvik job schedule NAME daily HH:MM | weekly DAYS HH:MM | every N hours | off\n"
         "                                      (DAYS like mon,thu; N: 1, 2, 3, 4, 6, 8 or 12)\n"
         "       brenvik job set NAME deletion-limit PERCENT% | N files | off\n"
         "                                      (a run that would delete more of the job's\n"
         "                                      stored files deletes none; default 50% or\n"
         "                                      1000 files)\n"
         "       brenvik buckets\n"
         "       brenvik ls [PATH]\n"
         "       brenvik restore PATH DEST\n"
         "       brenvik validate                 (rebuild the target's records from a listing)\n"
         "       brenvik verify [PATH] [--sample PERCENT]\n"
         "                                      (download and check what is stored, nothing written)\n"
         "       brenvik self-check               (check what the program carries)\n"
         "       brenvik install-launcher         (add the program to the desktop's menu)\n"
         "       brenvik --version | --help\n";
}

// The second field marks a secret, for which parse_config() refuses a value among the arguments. A
// name that is absent from this table is rejected there as an unknown setting.
const std::vector<SettingKey>& setting_keys() {
  static const std::vector<SettingKey> keys{
      {"id", false},
      {"bucket", false},
      {"compress", false},
      {"encrypt", false},
      {"rrs", false},
      {"endpoint", false},
      {"path-style", false},
      {"signature", false},
      {"region", false},
      {"transfers", false},
      {"bandwidth-limit", false},
      {"secret", true},
      {"encryption-key", true},
      {"password", true},
      {"legacy-key", true},
      {"multipart-threshold", false},
      {"storage-class", false},
      {"feedback-url", false},
  };
  return keys;
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  // A working copy, from which --console is erased before anything is parsed. It is therefore
  // never seen as an option's value: `-j --console` fails for want of a job name.
  std::deque<std::string> tokens(args.begin(), args.end());
  // "--console" counts wherever it stands.
  if (std::erase(tokens, std::string("--console")) > 0) line.console = true;
  while (!tokens.empty() && take_global_option(tokens, line)) {
  }
  // Tested once the global options have been read, so -j may stand before or after
  // --lift-deletion-limit.
  if (line.lift_deletion_limit && !line.job && !line.help && !line.version) {
    throw UsageError("--lift-deletion-limit goes with a job run (-j NAME)");
  }
  // Help and version win over the command, so `--help nonsense` returns without parsing the word,
  // though an unknown option right after --help has already thrown. Without any words left,
  // `command` stays unset.
  if (tokens.empty() || line.help || line.version) return line;
  std::string word = tokens.front();
  tokens.pop_front();
  // `-j NAME ls` is refused here, before the command's own words are looked at.
  if (line.job) throw UsageError("a job run takes no command");
  // The queue is moved away, so `tokens` must not be read below this point.
  Tokens rest(std::move(tokens));
  line.command = parse_command(word, rest);
  return line;
}

// Parses the whole line, so a mistake anywhere in it throws UsageError, even when the job option
// itself is sound.
std::optional<std::string> get_opt_job(const std::vector<std::string>& args) {
  return parse_command_line(args).job;
}

}  // namespace cli
