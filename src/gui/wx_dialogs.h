// The dialog service on the window toolkit: errors and warnings of the engine as message boxes.
//
// While the event loop runs, a box is posted to the GUI thread and the call returns at once (a
// worker thread never waits for the user); before the loop runs (start-up on the main thread) it
// is shown at once. Either way it is a modal box without a parent, with an OK button and the
// error or warning icon.
#pragma once

#include <string>

#include "vesk/dialogs/ui_dialogs.h"

class wxWindow;

namespace gui {

class WxDialogs : public vesk::dialogs::UiDialogs {
 public:
  void show_error(const std::string& title, const std::string& message) override;
  void show_warning(const std::string& title, const std::string& message) override;
};

// A modal message box on the GUI thread, answered wxID_OK, wxID_YES, wxID_NO or wxID_CANCEL.
// `style` as for wxMessageDialog. Texts are shown as they are (no markup, no mnemonics).
int message_box(const std::string& title, const std::string& message, long style,
                wxWindow* parent = nullptr);

}  // namespace gui
