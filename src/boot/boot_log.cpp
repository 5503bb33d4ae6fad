#include "boot/boot_log.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "host/error_box.h"
#include "platform/desktop.h"
#include "platform/env.h"
#include "platform/process.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/immortal.h"

namespace boot {

namespace {

constexpr const char* kAlertCaption = "Errors occurred";

}  // namespace

// Lives as long as the process: the reading thread and the exit handler use it to the end.
struct BootLog::State {
  mutable std::mutex mutex;
  std::unique_ptr<platform::OutputDiversion> diversion;
  std::string fname;
  std::unique_ptr<platform::File> file;
  bool opened = false;  // the first output came
  bool failed = false;  // and the file could not be opened
  std::unique_ptr<BootLog> log;
};

namespace {

BootLog::State& state() {
  return vesk::immortal<BootLog::State>();
}

// At exit: the log, when something was written, goes to the user's desktop.
void show_log_at_exit() {
  std::string fname;
  {
    std::lock_guard lock(state().mutex);
    if (!state().opened || state().failed) return;
    fname = state().fname;
  }
  if (platform::display_named()) platform::open_with_desktop(fname);
}

// The first output: open the file and tell the user, once. Called by the reading thread without
// the lock held (the alert may take a while).
void open_log_file() {
  std::string fname;
  {
    std::lock_guard lock(state().mutex);
    fname = state().fname;
  }
  std::unique_ptr<platform::File> file;
  std::string error;
  try {
    file = open_output_log(fname);
  } catch (const vesk::Error& e) {
    error = e.what();
  }
  {
    std::lock_guard lock(state().mutex);
    state().opened = true;
    state().failed = !file;
    state().file = std::move(file);
  }
  if (!error.empty()) {
    host::message_box(vesk::format("The logfile '%s' could not be opened:\n %s", fname, error),
                      kAlertCaption, host::kBoxPlain);
    return;
  }
  host::message_box(vesk::format("See the logfile '%s' for details", fname), kAlertCaption,
                    host::kBoxPlain);
  std::atexit(show_log_at_exit);
}

void write_out(const std::string& text) {
  std::lock_guard lock(state().mutex);
  if (!state().file) return;  // dropped: the file could not be opened
  try {
    state().file->write(text);
  } catch (const vesk::Error&) {
    // A full disk: the text is lost; the program goes on.
  }
}

// The reading thread. After the first output the descriptors write into the file (or nowhere)
// directly; the thread still empties the pipe of what was written before that moment.
void read_output() {
  platform::OutputDiversion& diversion = *state().diversion;
  for (;;) {
    std::string text = diversion.read();
    if (text.empty()) return;
    bool first;
    {
      std::lock_guard lock(state().mutex);
      first = !state().opened;
    }
    if (first) {
      open_log_file();
      std::lock_guard lock(state().mutex);
      try {
        if (state().file) {
          diversion.point_at(*state().file);
        } else {
          diversion.point_at_null();
        }
      } catch (const vesk::Error&) {
        // The pipe keeps serving them.
      }
    }
    write_out(text);
  }
}

}  // namespace

BootLog& BootLog::install(const std::string& fname) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.log) return *s.log;
  s.fname = fname;
  s.diversion = std::make_unique<platform::OutputDiversion>();
  host::set_fallback_fd(s.diversion->original_stderr());
  s.log = std::make_unique<BootLog>(s);
  std::thread(read_output).detach();
  return *s.log;
}

BootLog* BootLog::active() {
  std::lock_guard lock(state().mutex);
  return state().log.get();
}

bool BootLog::set_fname_if_unopened(const std::string& fname) {
  std::lock_guard lock(state_.mutex);
  if (state_.opened) return false;
  state_.fname = fname;
  return true;
}

std::string BootLog::fname() const {
  std::lock_guard lock(state_.mutex);
  return state_.fname;
}

bool BootLog::opened() const {
  std::lock_guard lock(state_.mutex);
  return state_.opened;
}

bool BootLog::failed() const {
  std::lock_guard lock(state_.mutex);
  return state_.failed;
}

std::string boot_log_name(const std::string& module_path) {
  return module_path + ".log";
}

std::unique_ptr<platform::File> open_output_log(const std::string& path) {
  platform::OpenOptions options;
  options.read = false;
  options.write = true;
  options.create = true;
  options.append = true;
  options.mode = 0600;
  return platform::Env::get().open(path, options);
}

}  // namespace boot
