/*
 * Decodes the start-up list into stage names, runs those stages from a table the caller supplies,
 * and reduces the outcome to a process exit status. run_host goes through it in order: it asks
 * HostSystem for the bundle bytes and the module path, parses "CODE" with read_startup_list, fills
 * a HostState and hands that to run_stages. Each system operation is a replaceable callback, and
 * posix_host_system supplies the real ones. A BundleError stops the run before any stage has
 * started, while a stage's own error doesn't keep the later stages from running.
 */
#include "host/startup.h"

#include <cerrno>
#include <cstdio>
#include <exception>

#include "host/error_box.h"
#include "host/le32.h"
#include "platform/desktop.h"
#include "platform/env.h"

namespace host {

namespace {

// Two 32-bit words: the flags at offset 0 and the payload length at offset 4.
constexpr std::size_t kListHeader = 8;

bool stage_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '#' || c == '.' || c == ' ';
}

[[noreturn]] void bad_list(const std::string& why) {
  throw BundleError("The start-up list of the resource bundle is damaged: " + why, false);
}

// The module path, asked of the system; a failure is shown and leaves the path empty.
std::string obtain_module_path(HostSystem& system) {
  // Cleared first so that the box can't show a code left by an earlier call. The POSIX module_path
  // below also relies on this, since it puts ENOENT in place of a zero errno only.
  errno = 0;
  std::string path = system.module_path();
  if (path.empty()) system.show_error_box(errno, "Retrieving module name");
  return path;
}

}  // namespace

StartupList read_startup_list(std::string_view code) {
  if (code.size() < kListHeader) bad_list("it is shorter than its header");
  StartupList list;
  list.flags = read_le32(code, 0);
  const std::size_t length = read_le32(code, 4);
  // The check above keeps this subtraction from going below zero. Comparing this way round also
  // avoids adding 8 to a length taken from the data, which could wrap where size_t has 32 bits.
  if (code.size() - kListHeader < length) bad_list("it is shorter than its header says");
  std::string_view payload = code.substr(kListHeader, length);
  // Takes one name per turn. "a\nb" gives a and b, and so does "a\nb\n", because nothing is left
  // after the last newline; "a\n\nb" is refused for its empty name.
  while (!payload.empty()) {
    std::size_t end = payload.find('\n');
    std::string_view name = payload.substr(0, end);
    if (name.empty()) bad_list("it names an empty stage");
    for (char c : name) {
      if (!stage_name_char(c)) bad_list("a stage name holds a character that none may hold");
    }
    list.stages.emplace_back(name);
    // The last name has no newline after it. npos + 1 would wrap to 0 and read the same name again
    // without end.
    payload = end == std::string_view::npos ? std::string_view() : payload.substr(end + 1);
  }
  if (list.stages.empty()) bad_list("it names no stage");
  return list;
}

// Newlines go between names, not after the last: stages "a" and "b" give a payload of 3 bytes, so
// 11 bytes in all. Names are written as given, without the character check that reading makes.
std::string write_startup_list(const StartupList& list) {
  std::string payload;
  for (const std::string& stage : list.stages) {
    if (!payload.empty()) payload.push_back('\n');
    payload.append(stage);
  }
  std::string out;
  append_le32(out, list.flags);
  append_le32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

HostSystem posix_host_system() {
  HostSystem system;
  system.module_path = [] {
    std::string path = platform::executable_path();
    if (path.empty() && errno == 0) errno = ENOENT;
    return path;
  };
  system.show_error_box = [](int code, const std::string& text) { show_error_box(code, text); };
  system.make_streams_unbuffered = [] {
    // The C standard allows setvbuf only before other operations on the stream, which is why
    // run_host does this ahead of the stages.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  };
  system.report_failure = [](const std::string& stage, const std::exception* error) {
    std::string line = "brenvik: the start-up stage '";
    line.append(stage);
    line.append(error != nullptr ? "' failed: " : "' is not part of this program");
    if (error != nullptr) line.append(error->what());
    line.push_back('\n');
    platform::Env::get().write_fd(2, line);
  };
  return system;
}

int run_stages(const StartupList& list, const std::map<std::string, Stage>& stages,
               const HostState& state, HostSystem& system) {
  int result = 0;
  for (const std::string& name : list.stages) {
    auto stage = stages.find(name);
    if (stage == stages.end()) {
      system.report_failure(name, nullptr);
      result = 255;
      continue;
    }
    try {
      stage->second(state);
    } catch (const ExitRequest& request) {
      // The requested status replaces a 255 from an earlier stage: a failed stage followed by a
      // request for 0 ends with 0.
      return request.status;
    } catch (const std::exception& error) {
      system.report_failure(name, &error);
      result = 255;
    }
  }
  return result;
}

int run_host(int argc, char** argv, const std::map<std::string, Stage>& stages,
             HostSystem& system) {
  // 1. The bundle and its start-up list; the own path is obtained before the lookup's result is
  // acted on, so that a failing path query is shown first.
  std::optional<Bundle> bundle;
  std::optional<StartupList> list;
  HostState state;
  try {
    std::span<const std::byte> bytes = system.bundle_bytes();
    state.module_path = obtain_module_path(system);
    bundle = Bundle::open(bytes);
    std::optional<std::string_view> code = bundle->find("CODE");
    if (!code) throw BundleError("The resource bundle holds no start-up list", true);
    list = read_startup_list(*code);
  } catch (const BundleError& error) {
    system.show_error_box(error.code(),
                          std::string(error.missing() ? "Could not locate script resource."
                                                      : "Could not load script resource.") +
                              "\n" + error.what());
    return 255;
  }
  // 2. The flag word: any value but 0 asks for unbuffered streams.
  if (list->flags != 0) system.make_streams_unbuffered();
  // 3. The program's name and arguments, unchanged.
  for (int i = 1; i < argc; ++i) state.args.emplace_back(argv[i]);
  // Points into this function's local bundle, so stages may use it only until run_host returns.
  state.bundle = &*bundle;
  // 4. The stages.
  return run_stages(*list, stages, state, system);
}

}  // namespace host
