/*
 * Shows the engine's errors, warnings and deletion questions as toolkit message boxes. Each box
 * ends in message_box(); what differs is how the call gets to the GUI thread. A notice is posted
 * through WxLoop and forgotten, while a question from a worker thread blocks that thread on a
 * deferred call until the loop has run it or has ended.
 */
#include "gui/wx_dialogs.h"

#include <wx/msgdlg.h>
#include <wx/wx.h>

#include "gui/wx_loop.h"
#include "vesk/async/eloop.h"
#include "vesk/threads/deferred.h"

namespace gui {

namespace {

void show_or_post(const std::string& title, const std::string& message, long icon) {
  // Title and message are captured by copy, as a posted box is shown after the caller's references
  // may be gone.
  auto show = [title, message, icon] { message_box(title, message, wxOK | icon); };
  if (WxLoop::running()) {
    WxLoop().call_later(0, show);
  } else {
    show();
  }
}

}  // namespace

int message_box(const std::string& title, const std::string& message, long style,
                wxWindow* parent) {
  wxMessageDialog dialog(parent, wxString::FromUTF8(message), wxString::FromUTF8(title), style);
  return dialog.ShowModal();
}

bool ask_yes_no(const std::string& title, const std::string& message) {
  auto ask = [title, message] {
    return message_box(title, message, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION) == wxID_YES;
  };
  // The GUI thread must not take the waiting path below: it would block the very loop that has to
  // run the question.
  if (WxLoop::on_gui_thread()) return ask();
  if (WxLoop::ended()) return false;
  auto call = vesk::threads::make_deferred_call(ask);
  WxLoop().call_later(0, [call] { call->execute(); });
  // The loop may end (the last window closed) before it runs the question: nobody answers then.
  while (!call->wait(0.25)) {
    if (WxLoop::ended()) return false;
  }
  return call->get();
}

backup_logic::ConfirmDeletions ask_before_deleting(const fsmap::JobRecord& job) {
  // The job is copied into the callback, which may be called after the caller's record has gone.
  return [job](const backup_logic::DeletionCount& count) {
    return ask_yes_no("Delete files?", backup_logic::deletion_question(job, count));
  };
}

void WxDialogs::show_error(const std::string& title, const std::string& message) {
  show_or_post(title, message, wxICON_ERROR);
}

void WxDialogs::show_warning(const std::string& title, const std::string& message) {
  show_or_post(title, message, wxICON_WARNING);
}

}  // namespace gui
