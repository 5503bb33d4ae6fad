#include "gui/wx_dialogs.h"

#include <wx/msgdlg.h>
#include <wx/wx.h>

#include "gui/wx_loop.h"
#include "vesk/async/eloop.h"

namespace gui {

namespace {

void show_or_post(const std::string& title, const std::string& message, long icon) {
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

void WxDialogs::show_error(const std::string& title, const std::string& message) {
  show_or_post(title, message, wxICON_ERROR);
}

void WxDialogs::show_warning(const std::string& title, const std::string& message) {
  show_or_post(title, message, wxICON_WARNING);
}

}  // namespace gui
