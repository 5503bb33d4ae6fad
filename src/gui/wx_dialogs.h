// The dialog service on the window toolkit: errors and warnings of the engine as message boxes.
//
// While the event loop runs, a box is posted to the GUI thread and the call returns at once (a
// worker thread never waits for the user); before the loop runs (start-up on the main thread) it
// is shown at once. Either way it is a modal box without a parent, with an OK button and the
// error or warning icon.
#pragma once

#include <string>

#include "backup_logic/deletion_limit.h"
#include "fsmap/rules.h"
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

// A question answered Yes or No (No is the default button), from any thread: on the GUI thread it
// is shown at once; from another thread it is posted to the event loop and the caller waits for
// the answer. No when the loop ends before the question was answered.
bool ask_yes_no(const std::string& title, const std::string& message);

// What a run started from the window asks when its deletions go beyond the job's limit:
// "Delete files?" with deletion_question(); Yes carries the deletions out.
backup_logic::ConfirmDeletions ask_before_deleting(const fsmap::JobRecord& job);

}  // namespace gui
