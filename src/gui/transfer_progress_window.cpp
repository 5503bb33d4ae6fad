#include "gui/transfer_progress_window.h"

#include "cli/terminal_front_end.h"

namespace gui {

// TODO(progress/debug windows): the window itself.
std::shared_ptr<planning::TransferFrontEnd> make_window_front_end(wxWindow*) {
  return std::make_shared<cli::TerminalFrontEnd>();
}

std::shared_ptr<planning::Transfer> run_transfer(wxWindow* parent, const std::string& title,
                                                 planning::PreparePlan prepare_plan) {
  return planning::run_transfer(make_window_front_end(parent), title, std::move(prepare_plan));
}

}  // namespace gui
