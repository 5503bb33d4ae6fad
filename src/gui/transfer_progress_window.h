// Transfers shown in a progress window: totals, the files in flight, the time left, and Cancel.
#pragma once

#include <memory>
#include <string>

#include "planning/transfer.h"

class wxWindow;

namespace gui {

// A front end that shows a transfer in a new progress window over `parent` (null: a top-level
// window). The window opens at start().
std::shared_ptr<planning::TransferFrontEnd> make_window_front_end(wxWindow* parent);

// Starts a transfer titled `title` shown in a progress window over `parent`; returns at once.
std::shared_ptr<planning::Transfer> run_transfer(wxWindow* parent, const std::string& title,
                                                 planning::PreparePlan prepare_plan);

}  // namespace gui
