// The program's message box (host/error_box.h) shown by the toolkit: on the GUI thread as a modal
// box (the toolkit is brought up for it when it isn't running yet, as for an error box during
// start-up); from another thread it is posted to the running event loop and the caller goes on
// at once (the boot log's alert must not wait for a GUI thread that may be writing to it). Where
// no box can be shown, the host's fallback line.
#pragma once

namespace gui {

void install_host_message_box();

}  // namespace gui
