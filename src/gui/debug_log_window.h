// The debug log window: the last lines of the log in a small frame that opens by itself when a
// warning or an error is logged (log_helpers::DebugLogHandler keeps the lines and decides when).
#pragma once

#include "log_helpers/debug_log_handler.h"

namespace gui {

// What the debug log handler needs from the windows: how to make its window (on the GUI thread)
// and how to post work there.
log_helpers::DebugLogGui debug_log_gui();

}  // namespace gui
