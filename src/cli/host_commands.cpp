// self-check, install-launcher: the commands about the program itself and what it carries.
#include <functional>
#include <ostream>

#include "appstate/files.h"
#include "cli/commands.h"
#include "host/bundle.h"
#include "host/native_import.h"
#include "host/startup.h"
#include "platform/desktop.h"
#include "platform/env.h"
#include "vesk/format.h"

namespace cli {

namespace {

using vesk::format;

// One check of self-check: its line, and whether it passed.
bool check(Console& console, const std::string& what, const std::function<std::string()>& run) {
  // An exception becomes a FAILED line instead of leaving the function, so one failed check
  // doesn't keep the following ones from running. `run` returns the detail for the OK line and
  // reports failure by throwing.
  try {
    std::string detail = run();
    console.out << "OK " << what << ": " << detail << "\n";
    return true;
  } catch (const std::exception& e) {
    console.out << "FAILED " << what << ": " << e.what() << "\n";
    return false;
  }
}

std::size_t count_with_prefix(const host::Bundle& bundle, const std::string& prefix) {
  std::size_t count = 0;
  for (const std::string& name : bundle.names()) count += name.starts_with(prefix) ? 1 : 0;
  return count;
}

// The data folder of the user's desktop: $XDG_DATA_HOME, else ~/.local/share.
std::string data_home() {
  platform::Env& env = platform::Env::get();
  std::optional<std::string> set = env.getenv("XDG_DATA_HOME");
  // A relative or empty value is ignored in favour of the home folder, as the result would
  // otherwise depend on the current folder.
  if (set && set->starts_with("/")) return *set;
  return env.home_dir() + "/.local/share";
}

// `program` as one quoted argument of a launcher's Exec= line. Inside the quotes '"', '`', '$'
// and the backslash take a backslash, and the file's own escaping doubles every backslash once
// more; '%' is written "%%", as it starts a field code.
std::string exec_argument(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    // A line break would end the Exec= line early and turn the rest of the path into a line of its
    // own.
    if (c == '\n' || c == '\r') {
      throw vesk::ValueError("The program's path holds a line break: no launcher can run it");
    }
    // The literal below is two backslashes, so `/opt/a$b` is written as `"/opt/a\\$b"`. Reading
    // the file halves them to `\$`, and the quoting rule then yields the plain `$`.
    if (c == '"' || c == '`' || c == '$') {
      quoted.append("\\\\");
      quoted.push_back(c);
    } else if (c == '\\') {
      // One backslash becomes four: the file's escaping reduces them to two, the quoting rule to
      // one.
      quoted.append("\\\\\\\\");
    } else if (c == '%') {
      quoted.append("%%");
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace

// The bundle's launcher with its Exec= line running `program`.
std::string launcher_for(std::string_view desktop_file, const std::string& program) {
  // Built before the loop, so a path that can't be run raises ValueError whatever the file
  // contains.
  const std::string quoted = exec_argument(program);
  std::string out;
  std::size_t start = 0;
  while (start < desktop_file.size()) {
    std::size_t end = desktop_file.find('\n', start);
    // A last line without a line break is still handled; `start` then lies past the end, which
    // stops the loop, and the output gains the missing break.
    if (end == std::string_view::npos) end = desktop_file.size();
    std::string_view line = desktop_file.substr(start, end - start);
    // Replaces the whole line, arguments included, wherever one starts this way. A "TryExec=" line
    // doesn't match and is copied unchanged.
    if (line.starts_with("Exec=")) {
      out.append("Exec=").append(quoted);
    } else {
      out.append(line);
    }
    out.push_back('\n');
    start = end + 1;
  }
  return out;
}

bool self_check(Console& console) {
  bool sound = true;
  const host::Bundle* bundle = nullptr;
  // `&=` evaluates the check even when `sound` is already false, so every line is printed; `sound
  // && check(...)` would skip it.
  sound &= check(console, "resource bundle", [&] {
    bundle = &host::own_bundle();
    return format("%d entries, %d bytes, checksum right", bundle->size(),
                  host::embedded_bundle_bytes().size());
  });
  // The pointer is still null when the first check threw, and the remaining checks all dereference
  // it.
  if (!bundle) return false;
  sound &= check(console, "start-up list", [&] {
    std::optional<std::string_view> code = bundle->find("CODE");
    if (!code) throw vesk::NotFoundError("the bundle holds none");
    std::string names;
    for (const std::string& stage : host::read_startup_list(*code).stages) {
      if (!names.empty()) names.append(", ");
      names.append(stage);
    }
    return names;
  });
  sound &= check(console, "desktop files", [&] {
    for (const char* name : {"brenvik.desktop", "ICONS-CREDITS.txt"}) {
      if (!bundle->find(name)) throw vesk::NotFoundError(format("%s is missing", name));
    }
    // The slash in the prefix keeps "ICONS-CREDITS.txt" out of the count.
    return format("launcher and credits, %d images", count_with_prefix(*bundle, "ICONS/"));
  });
  for (const auto& [module, resource] : host::native_modules()) {
    // The copy in the capture list is needed because `module` is a structured binding, which a
    // C++17 lambda can't capture by name.
    sound &= check(console, "native module " + module, [&, module = module] {
      const brenvik_native_module& loaded = host::import_native(*bundle, module);
      if (loaded.self_test() != 0) throw vesk::RuntimeError("its own check failed");
      return format("loaded from memory, version %s, its own check passed", loaded.version);
    });
  }
  return sound;
}

void install_launcher(Console& console) {
  const host::Bundle& bundle = host::own_bundle();
  const std::string program = platform::executable_path();
  if (program.empty()) throw vesk::IOError("The program's own path is not known");
  // The program's path and the launcher are both looked up before the first folder is made, so a
  // failure here leaves the desktop untouched.
  std::optional<std::string_view> desktop_file = bundle.find("brenvik.desktop");
  if (!desktop_file) throw vesk::NotFoundError("The program carries no launcher");
  const std::string data = data_home();
  const std::string launcher = data + "/applications/brenvik.desktop";
  platform::make_dirs(data + "/applications", 0755);
  // launcher_for runs before replace_file is entered, so a path it refuses leaves an earlier
  // launcher in place.
  appstate::replace_file(launcher, launcher_for(*desktop_file, program), 0644);
  console.out << "Wrote " << launcher << "\n";
  for (const char* size : {"16", "32", "48"}) {
    std::optional<std::string_view> icon = bundle.find(format("app-icons/%s/brenvik.png", size));
    // A size the bundle lacks is skipped, not an error. Size "48" goes to
    // `icons/hicolor/48x48/apps` below the data folder.
    if (!icon) continue;
    const std::string folder = format("%s/icons/hicolor/%sx%s/apps", data, size, size);
    platform::make_dirs(folder, 0755);
    appstate::replace_file(folder + "/brenvik.png", *icon, 0644);
    console.out << "Wrote " << folder << "/brenvik.png\n";
  }
}

}  // namespace cli
