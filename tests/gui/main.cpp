// The window tests' main: a virtual X server of their own (so that no window opens on the
// developer's desktop and CI needs no display), the toolkit started once for the process, the
// services of a program with windows, and the toolkit's asserts turned into test failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/wx.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "app_fixture.h"
#include "gui/images.h"
#include "gui/toolkit.h"
#include "gui/wx_dialogs.h"
#include "gui/wx_loop.h"
#include "gui/wx_passwords.h"
#include "gui_support.h"
#include "vesk/log/log.h"
#include "vesk/threads/ident.h"

extern "C" const char* __lsan_default_suppressions() {
  return gui_testing::kToolkitLeaks;
}

namespace {

// Starts Xvfb on a free display number and answers its process id (0 on failure). The server
// dies with this process (PR_SET_PDEATHSIG) if we end without stopping it.
pid_t start_xvfb(std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (pid < 0 || number.empty()) return 0;
  display = ":" + number;
  return pid;
}

void stop_xvfb(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

void fail_on_assert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_string().c_str(), line)
      << "toolkit assert in " << func.utf8_string() << ": " << cond.utf8_string() << " "
      << msg.utf8_string();
}

bool listing_only(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (listing_only(argc, argv)) return RUN_ALL_TESTS();

  vesk::threads::mark_main_thread();
  std::string display;
  pid_t xvfb = start_xvfb(display);
  if (!xvfb) {
    std::cerr << "gui_tests: Xvfb could not be started (scripts/setup installs xvfb)\n";
    return 1;
  }
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);

  int status = 1;
  {
    std::unique_ptr<gui::Toolkit> toolkit = gui::Toolkit::start(argv[0]);
    if (!toolkit) {
      std::cerr << "gui_tests: the toolkit could not open " << display << "\n";
      stop_xvfb(xvfb);
      return 1;
    }
    wxSetAssertHandler(fail_on_assert);
    // The log's lines would drown the test output; tests that look at records capture them.
    vesk::log::root_log()->remove(vesk::log::stdout_log());
    vesk::async::ELoop::activate<gui::WxLoop>();
    vesk::dialogs::UiDialogs::activate<gui::WxDialogs>();
    gui::activate_wx_passwords();
    gui::ImageFolderSource::activate(std::make_shared<gui::ImageFolderSource>(BRENVIK_ICONS_DIR));
    // The identity, the file database and the base state, as the entry makes them, before any
    // test runs: threads started by a test freeze the state they are started from.
    gui_testing::ensure_app();

    status = RUN_ALL_TESTS();

    for (wxWindow* window : wxTopLevelWindows) window->Destroy();
    for (int i = 0; i < 50 && !wxTopLevelWindows.empty(); ++i) {
      wxTheApp->ProcessPendingEvents();
      wxYield();
    }
  }
  stop_xvfb(xvfb);
  return status;
}
