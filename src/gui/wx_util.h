// Small helpers for building windows.
#pragma once

#include <wx/string.h>

#include <string>
#include <utility>

namespace gui {

// A child window (or a sizer item, a drop target, ...) whose owner is the toolkit: a window's
// children, sizers and drop targets are deleted with the window that holds them, and a top-level
// window deletes itself when it is closed. The one place that makes such objects.
template <typename W, typename... Args>
W* toolkit_owned(Args&&... args) {
  return new W(std::forward<Args>(args)...);
}

inline wxString wx_text(const std::string& utf8) {
  return wxString::FromUTF8(utf8);
}

}  // namespace gui
