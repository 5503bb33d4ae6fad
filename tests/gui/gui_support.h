// What the window tests share: pumping the event loop until something happened, and answering
// modal dialogs without showing them.
#pragma once

#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/wx.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vesk/excepthook/excepthook.h"

namespace gui_testing {

// Leak-checker suppressions for the toolkit's libraries: GTK, GLib and fontconfig keep caches for
// the life of the process on purpose. For this process and for the program run as a child.
inline constexpr const char* kToolkitLeaks =
    "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
    "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\nleak:libgio-2.0.so\n"
    "leak:libatk\nleak:libX11.so\nleak:libxkbcommon\nleak:libwx_gtk3u_core\n"
    "leak:libwx_baseu\nleak:libgdk_pixbuf\nleak:libharfbuzz\nleak:libepoxy\n";

// The id of a window titled exactly `title` on the X display `display` (as xdotool finds it), or
// "" when none is shown: for the program run as a child on the tests' display.
inline std::string window_id(const std::string& display, const std::string& title) {
  const std::string command =
      "DISPLAY=" + display + " xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
  char line[64] = {};
  if (!out || !fgets(line, sizeof line, out.get())) return "";
  std::string id = line;
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

// Collects the texts of the errors that reach the error hooks while it lives (GUI thread).
class ReportedErrors {
 public:
  ReportedErrors() {
    previous_ = vesk::excepthook::set_handler([this](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        texts.push_back(e.what());
      }
    });
  }
  ~ReportedErrors() { vesk::excepthook::set_handler(previous_); }
  ReportedErrors(const ReportedErrors&) = delete;
  ReportedErrors& operator=(const ReportedErrors&) = delete;
  std::vector<std::string> texts;

 private:
  vesk::excepthook::Handler previous_;
};

// Handles pending events until `done()` holds or `seconds` have passed; answers done().
inline bool pump_until(const std::function<bool()>& done, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  for (;;) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The first top-level window of type W, or null.
template <typename W>
W* find_top() {
  for (wxWindow* window : wxTopLevelWindows) {
    if (auto* found = dynamic_cast<W*>(window); found && !found->IsBeingDeleted()) return found;
  }
  return nullptr;
}

// Handles events for `seconds`.
inline void pump_for(double seconds) {
  pump_until([] { return false; }, seconds);
}

// A modal dialog as the test saw it.
struct SeenDialog {
  std::string title;
  std::string message;
};

// Answers modal dialogs in order, without showing them: each answer is a function that may fill
// the dialog (a text entry's value) and returns the id ShowModal() answers. Dialogs beyond the
// queued answers are answered wxID_CANCEL and counted as unexpected.
class ModalAnswers : public wxModalDialogHook {
 public:
  using Answer = std::function<int(wxDialog*)>;

  ModalAnswers() { Register(); }
  ~ModalAnswers() override { Unregister(); }

  ModalAnswers& then(Answer answer) {
    answers_.push_back(std::move(answer));
    return *this;
  }
  ModalAnswers& then(int id) {
    return then([id](wxDialog*) { return id; });
  }
  // A text entry (or password) dialog answered OK with `text`.
  ModalAnswers& then_text(const std::string& text) {
    return then([text](wxDialog* dialog) {
      if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog)) {
        entry->SetValue(wxString::FromUTF8(text));
      }
      return static_cast<int>(wxID_OK);
    });
  }

  const std::vector<SeenDialog>& seen() const { return seen_; }
  int unexpected() const { return unexpected_; }
  std::size_t left() const { return answers_.size(); }

 protected:
  int Enter(wxDialog* dialog) override {
    SeenDialog seen{dialog->GetTitle().utf8_string(), {}};
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
      seen.message = box->GetMessage().utf8_string();
    } else if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog)) {
      wxWindowList children = entry->GetChildren();
      for (wxWindow* child : children) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) {
          if (!seen.message.empty()) seen.message += "\n";
          seen.message += text->GetLabel().utf8_string();
        }
      }
    }
    seen_.push_back(std::move(seen));
    if (answers_.empty()) {
      ++unexpected_;
      return wxID_CANCEL;
    }
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer(dialog);
  }
  void Exit(wxDialog*) override {}

 private:
  std::deque<Answer> answers_;
  std::vector<SeenDialog> seen_;
  int unexpected_ = 0;
};

}  // namespace gui_testing
