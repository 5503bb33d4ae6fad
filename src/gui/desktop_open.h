// Handing a web address or a local path to the user's desktop (its browser, its file manager)
// from a window, without making the GUI thread wait for the desktop.
#pragma once

#include <string>

class wxWindow;

namespace gui {

// Asks the desktop to open `target` on a worker thread and returns at once (GUI thread). When the
// desktop can't open it, a warning box "Can't open <what>" over `window` says why, unless the
// window has gone meanwhile.
void open_on_desktop(wxWindow* window, std::string target, std::string what);

}  // namespace gui
