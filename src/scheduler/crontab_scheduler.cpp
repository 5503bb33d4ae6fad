#include "platform/command.h"
#include "platform/env.h"
#include "scheduler/backends.h"
#include "scheduler/quoting.h"
#include "vesk/errors.h"

namespace scheduler {

namespace {

constexpr std::string_view kTag = " # brenvik-task: ";

// The words of a shell command as /bin/sh splits the subset that crontab_command writes:
// single-quoted text, backslash-escaped characters and bare characters, separated by blanks.
std::optional<std::vector<std::string>> sh_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '\'') {
      const size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, end - i - 1));
      i = end;
      in_word = true;
    } else if (c == '\\') {
      if (++i == text.size()) return std::nullopt;
      word += text[i];
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

bool is_task_line(const std::string& line, const std::string& name) {
  std::optional<TaskRecord> task = CrontabScheduler::parse_line(line);
  return task && task->name == name;
}

}  // namespace

std::string CrontabScheduler::line_for(const TaskRecord& task) {
  std::vector<std::string> argv = {task.app};
  argv.insert(argv.end(), task.args.begin(), task.args.end());
  const std::string wdir = task.wdir.empty() ? "/" : task.wdir;
  return cron_fields(task.schedule) + " " + crontab_command(argv, wdir, task.env) +
         std::string(kTag) + encode_tag(task.name);
}

std::optional<TaskRecord> CrontabScheduler::parse_line(const std::string& line) {
  const size_t tag = line.rfind(kTag);
  if (tag == std::string::npos) return std::nullopt;
  std::optional<std::string> name = decode_tag(std::string_view(line).substr(tag + kTag.size()));
  if (!name || encode_tag(*name) != line.substr(tag + kTag.size())) return std::nullopt;
  // Five time fields, then the command.
  size_t pos = 0;
  for (int field = 0; field < 5; ++field) {
    pos = line.find(' ', pos);
    if (pos == std::string::npos || pos > tag) return std::nullopt;
    ++pos;
  }
  TaskRecord task;
  task.name = *name;
  // A line whose timing was changed by hand still belongs to the task; its schedule then shows
  // the default.
  if (auto schedule = parse_cron_fields(line.substr(0, pos - 1))) task.schedule = *schedule;
  auto words = sh_words(cron_to_shell(std::string_view(line).substr(pos, tag - pos)));
  // cd WDIR && [NAME=VALUE...] exec APP ARG...
  if (words && words->size() >= 3 && (*words)[0] == "cd" && (*words)[2] == "&&") {
    auto word = words->begin() + 3;
    std::vector<std::string> env;
    for (; word != words->end() && *word != "exec"; ++word) env.push_back(*word);
    if (word != words->end() && word + 1 != words->end()) {
      task.wdir = (*words)[1];
      task.env = std::move(env);
      task.app = *(word + 1);
      task.args.assign(word + 2, words->end());
    }
  }
  return task;
}

std::string CrontabScheduler::read_crontab() {
  platform::CommandResult result = platform::run_command({"crontab", "-l"});
  if (result.ok()) return result.output;
  // Without cron there is no table, and so no task; storing one then fails (write_crontab).
  if (result.status == 127) return {};
  // The one failure that means "empty"; any other must not lead to a crontab written over the
  // user's.
  if (result.status == 1 && result.error.find("no crontab for") != std::string::npos) return {};
  throw vesk::IOError("crontab -l failed (exit status " + std::to_string(result.status) +
                      "): " + result.error);
}

void CrontabScheduler::write_crontab(const std::string& text) {
  platform::CommandResult result = platform::run_command({"crontab", "-"}, text);
  if (result.status == 127) {
    throw vesk::IOError("Neither systemd nor cron answers: the job can't be scheduled");
  }
  if (!result.ok()) {
    throw vesk::IOError("crontab - failed (exit status " + std::to_string(result.status) +
                        "): " + result.error);
  }
}

std::optional<TaskRecord> CrontabScheduler::load(const std::string& name) {
  for (const std::string& line : split_lines(read_crontab())) {
    if (std::optional<TaskRecord> task = parse_line(line); task && task->name == name) return task;
  }
  return std::nullopt;
}

void CrontabScheduler::store(const TaskRecord& task) {
  const std::string new_line = line_for(task);  // first: a refused name changes nothing
  std::string text;
  bool placed = false;
  for (const std::string& line : split_lines(read_crontab())) {
    if (is_task_line(line, task.name)) {
      // The task keeps its place; a second line of the same task goes.
      if (!placed) text += new_line + "\n";
      placed = true;
    } else {
      text += line + "\n";
    }
  }
  if (!placed) text += new_line + "\n";
  write_crontab(text);
}

void CrontabScheduler::remove(const std::string& name) {
  const std::string old_text = read_crontab();
  std::string text;
  bool found = false;
  for (const std::string& line : split_lines(old_text)) {
    if (is_task_line(line, name)) {
      found = true;
    } else {
      text += line + "\n";
    }
  }
  if (found) write_crontab(text);
}

TaskTimes CrontabScheduler::times(const TaskRecord& task) {
  TaskTimes times;
  times.next_run = next_run(task.schedule, static_cast<std::int64_t>(platform::Env::get().now()));
  return times;
}

}  // namespace scheduler
