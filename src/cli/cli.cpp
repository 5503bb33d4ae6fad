/*
 * Runs one parsed command and turns its end into an exit status. run_command() passes the command
 * to dispatch(), which asks for the application password where the bucket is read and then calls
 * the function for the command's type. An error thrown on the way comes back to run_command(), is
 * worded by describe_failure(), and goes to the log and the error stream. local_path() stands
 * apart from this path and makes absolute paths out of typed ones.
 */
#include "cli/cli.h"

#include <ostream>
#include <vector>

#include "cli/commands.h"
#include "excepthooks/excepthooks.h"
#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/lexical_path.h"
#include "vesk/log/log.h"
#include "vesk/utf8.h"

namespace cli {

namespace {

const vesk::log::Logger& main_log() {
  static const vesk::log::Logger logger("main");
  return logger;
}

// Joins the lambdas into one callable, from which std::visit picks the overload for the command's
// type. A command type without a lambda in dispatch() does not compile.
template <typename... Fns>
struct Overloaded : Fns... {
  using Fns::operator()...;
};
template <typename... Fns>
Overloaded(Fns...) -> Overloaded<Fns...>;

// Whether `command` reads the bucket. Those ask for the application password first, as the
// desktop program asks at its start: what the bucket holds is what the password protects.
bool reads_bucket(const Command& command) {
  return std::holds_alternative<Buckets>(command) || std::holds_alternative<Ls>(command) ||
         std::holds_alternative<Restore>(command) || std::holds_alternative<Validate>(command) ||
         std::holds_alternative<Verify>(command);
}

// Runs the command; false when it finished but did not do all it was asked (a partial restore).
bool dispatch(const Command& command, appstate::Config& config, Console& console) {
  if (reads_bucket(command)) require_app_password(config, console);
  // Commands that can fail only by throwing answer true through the comma operator; restore,
  // verify and self_check give their own result.
  return std::visit(
      Overloaded{
          [&](const ConfigShow&) { return config_show(config, console), true; },
          [&](const ConfigSet& c) { return config_set(c, config, console), true; },
          [&](const JobList&) { return job_list(config, console), true; },
          [&](const JobAdd& c) { return job_add(c, config, console), true; },
          [&](const JobRemove& c) { return job_remove(c, config, console), true; },
          [&](const JobRename& c) { return job_rename(c, config, console), true; },
          [&](const JobSchedule& c) { return job_schedule(c, config, console), true; },
          [&](const JobSet& c) { return job_set(c, config, console), true; },
          [&](const Buckets&) { return buckets(config, console), true; },
          [&](const Ls& c) { return ls(c, console), true; },
          [&](const Restore& c) { return restore(c, console); },
          [&](const Validate&) { return validate(console), true; },
          [&](const Verify& c) { return verify(c, console); },
          [&](const SelfCheck&) { return self_check(console); },
          [&](const InstallLauncher&) { return install_launcher(console), true; },
      },
      command);
}

}  // namespace

std::string describe_failure(const std::exception_ptr& error) {
  // Rethrowing lets the catch clauses sort the error by type, so `error` must not be null.
  try {
    std::rethrow_exception(error);
  } catch (const vesk::S3Error& e) {
    excepthooks::BoxText box = excepthooks::s3_error_box(e);
    return box.title + ": " + box.message;
  } catch (const vesk::SocketError& e) {
    return "Network error: " + e.message();
  } catch (...) {
    return vesk::describe_error(error).text;
  }
}

int run_command(const Command& command, appstate::Config& config, Console& console) {
  try {
    // A false result gives status 1 as a thrown error does, but nothing is logged or printed for
    // it here.
    return dispatch(command, config, console) ? kExitOk : kExitFailed;
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    std::string reason = describe_failure(error);
    main_log().error_exc(error, "Command failed: %s", reason);
    console.err << "brenvik: " << vesk::escape_control(reason) << "\n";
    console.err.flush();
    return kExitFailed;
  }
}

// With /srv as the current folder, "a/b" becomes /srv/a/b, or /srv/a/b/ when `folder` is set. The
// root keeps its single slash.
std::string local_path(const std::string& text, bool folder) {
  const std::string absolute =
      !text.empty() && text[0] == '/' ? text : platform::Env::get().current_dir() + "/" + text;
  std::string path = vesk::normalize_absolute_path(absolute);
  if (folder && path != "/") path += "/";
  return path;
}

}  // namespace cli
