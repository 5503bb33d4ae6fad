#include <cstdio>

#include "appstate/files.h"
#include "platform/command.h"
#include "platform/env.h"
#include "scheduler/backends.h"
#include "scheduler/quoting.h"
#include "vesk/errors.h"

namespace scheduler {

namespace {

constexpr const char* kTag = "# brenvik-task: ";
// systemd takes unit names up to 255 bytes; the file names also need room for the temporary
// name that replace_file writes first (".tmp-" and 20 characters).
constexpr size_t kMaxUnitName = 220;

// Stable 64-bit FNV-1a: the same long name gives the same unit name on every run.
std::string name_hash(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char out[20];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

void systemctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"systemctl", "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::CommandResult result = platform::run_command(argv);
  if (!result.ok()) {
    std::string command;
    for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + arg;
    throw vesk::IOError(command + " failed (exit status " + std::to_string(result.status) +
                        "): " + result.error);
  }
}

// Undoes "%%" of a plain value.
std::string plain_from_unit(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
  }
  return out;
}

// The value of `key=` in a unit file text (the first one), without surrounding blanks.
std::optional<std::string> unit_value(const std::string& text, const std::string& key) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    if (line.rfind(key + "=", 0) == 0) {
      std::string value = line.substr(key.size() + 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      return value;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> read_optional(const std::string& path) {
  try {
    return appstate::read_file(path);
  } catch (const vesk::NotFoundError&) {
    return std::nullopt;
  }
}

// "@1700000000" (systemctl show --timestamp=unix) into seconds; nullopt for "n/a", empty, 0.
std::optional<std::int64_t> unix_timestamp(const std::string& value) {
  if (value.size() < 2 || value[0] != '@') return std::nullopt;
  std::int64_t seconds = 0;
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
    seconds = seconds * 10 + (value[i] - '0');
  }
  return seconds > 0 ? std::optional<std::int64_t>(seconds) : std::nullopt;
}

}  // namespace

SystemdScheduler::SystemdScheduler(std::string unit_dir) : unit_dir_(std::move(unit_dir)) {}

std::string SystemdScheduler::unit_stem(const std::string& task_name) {
  std::string stem = "brenvik-" + systemd_escape(task_name);
  const size_t limit = kMaxUnitName - std::string(".service").size();
  if (stem.size() <= limit) return stem;
  std::string suffix(1, '-');
  suffix += name_hash(task_name);
  stem.resize(limit - suffix.size());
  // Don't leave half of a \xNN escape at the cut.
  const size_t backslash = stem.rfind('\\');
  if (backslash != std::string::npos && backslash + 4 > stem.size()) stem.resize(backslash);
  return stem + suffix;
}

std::string SystemdScheduler::path(const std::string& name, const char* suffix) const {
  return unit_dir_ + "/" + unit_stem(name) + suffix;
}

std::string SystemdScheduler::service_text(const TaskRecord& task) {
  std::vector<std::string> argv = {task.app};
  argv.insert(argv.end(), task.args.begin(), task.args.end());
  std::string text = kTag + encode_tag(task.name) + "\n";
  text += "[Unit]\nDescription=" + systemd_plain_value(task.comment) + "\n\n";
  text += "[Service]\nType=oneshot\n";
  if (!task.wdir.empty()) text += "WorkingDirectory=" + systemd_plain_value(task.wdir) + "\n";
  if (!task.env.empty()) text += "Environment=" + systemd_environment(task.env) + "\n";
  text += "ExecStart=" + systemd_exec_line(argv) + "\n";
  return text;
}

std::string SystemdScheduler::timer_text(const TaskRecord& task) {
  std::string text = kTag + encode_tag(task.name) + "\n";
  text += "[Unit]\nDescription=" + systemd_plain_value(task.comment) + "\n\n";
  text += "[Timer]\nOnCalendar=" + on_calendar(task.schedule) + "\nPersistent=true\n";
  text += "\n[Install]\nWantedBy=timers.target\n";
  return text;
}

std::optional<TaskRecord> SystemdScheduler::load(const std::string& name) {
  std::optional<std::string> service = read_optional(path(name, ".service"));
  std::optional<std::string> timer = read_optional(path(name, ".timer"));
  if (!service || !timer) return std::nullopt;
  // A long name's unit could in principle belong to another name with the same start.
  if (service->rfind(kTag + encode_tag(name) + "\n", 0) != 0) return std::nullopt;
  TaskRecord task;
  task.name = name;
  task.comment = plain_from_unit(unit_value(*service, "Description").value_or(""));
  task.wdir = plain_from_unit(unit_value(*service, "WorkingDirectory").value_or(""));
  if (auto env = parse_systemd_environment(unit_value(*service, "Environment").value_or(""))) {
    task.env = *env;
  }
  auto argv = parse_systemd_exec_line(unit_value(*service, "ExecStart").value_or(""));
  if (argv && !argv->empty()) {
    task.app = argv->front();
    task.args.assign(argv->begin() + 1, argv->end());
  }
  // A calendar changed by hand to one we don't write keeps the default here; the timer itself
  // still runs as the user set it.
  if (auto schedule = parse_on_calendar(unit_value(*timer, "OnCalendar").value_or(""))) {
    task.schedule = *schedule;
  }
  return task;
}

void SystemdScheduler::store(const TaskRecord& task) {
  // Both texts first: a name that can't be written leaves nothing behind.
  const std::string service = service_text(task);
  const std::string timer = timer_text(task);
  platform::make_dirs(unit_dir_, 0755);
  appstate::replace_file(path(task.name, ".service"), service, 0644);
  appstate::replace_file(path(task.name, ".timer"), timer, 0644);
  const std::string timer_unit = unit_stem(task.name) + ".timer";
  systemctl({"daemon-reload"});
  systemctl({"enable", timer_unit});
  // restart, not start: a timer already running takes its new calendar.
  systemctl({"restart", timer_unit});
}

void SystemdScheduler::remove(const std::string& name) {
  const std::string service_path = path(name, ".service");
  const std::string timer_path = path(name, ".timer");
  platform::Env& env = platform::Env::get();
  if (!env.stat(timer_path) && !env.stat(service_path)) return;
  const std::string stem = unit_stem(name);
  // A timer that systemd doesn't know (never loaded) can't be disabled; its files still go.
  platform::run_command({"systemctl", "--user", "disable", "--now", stem + ".timer"});
  for (const std::string& file : {timer_path, service_path}) {
    if (env.stat(file)) env.unlink(file);
  }
  systemctl({"daemon-reload"});
}

TaskTimes SystemdScheduler::times(const TaskRecord& task) {
  TaskTimes times;
  platform::CommandResult result = platform::run_command(
      {"systemctl", "--user", "show", "--timestamp=unix", "-p", "LastTriggerUSec", "-p",
       "NextElapseUSecRealtime", unit_stem(task.name) + ".timer"});
  if (result.ok()) {
    times.last_run = unix_timestamp(unit_value(result.output, "LastTriggerUSec").value_or(""));
    times.next_run =
        unix_timestamp(unit_value(result.output, "NextElapseUSecRealtime").value_or(""));
  }
  if (!times.next_run) {
    times.next_run = next_run(task.schedule, static_cast<std::int64_t>(platform::Env::get().now()));
  }
  return times;
}

std::string user_unit_dir() {
  platform::Env& env = platform::Env::get();
  std::optional<std::string> config = env.getenv("XDG_CONFIG_HOME");
  if (config && !config->empty() && config->front() == '/') return *config + "/systemd/user";
  return env.home_dir() + "/.config/systemd/user";
}

std::unique_ptr<Scheduler> system_scheduler() {
  std::optional<std::string> choice = platform::Env::get().getenv("BRENVIK_SCHEDULER");
  if (choice == "systemd") return std::make_unique<SystemdScheduler>(user_unit_dir());
  if (choice == "crontab") return std::make_unique<CrontabScheduler>();
  if (platform::run_command({"systemctl", "--user", "show-environment"}).ok()) {
    return std::make_unique<SystemdScheduler>(user_unit_dir());
  }
  return std::make_unique<CrontabScheduler>();
}

}  // namespace scheduler
