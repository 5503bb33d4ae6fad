#include "gui/wx_loop.h"

#include <wx/wx.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "vesk/errors.h"
#include "vesk/excepthook/excepthook.h"

namespace gui {

namespace {

// Runs `fn`; an error it raises goes to the error hooks, as one from an event handler would.
void run_reporting(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    vesk::excepthook::handle_uncaught(std::current_exception());
  }
}

// A one-shot timer holding its call. The set keeps it alive until it has fired; it removes
// itself (after the call, so a call that posts another timer finds the set in order).
class PendingCall : public wxTimer {
 public:
  explicit PendingCall(std::function<void()> fn) : fn_(std::move(fn)) {}

  static std::map<const PendingCall*, std::unique_ptr<PendingCall>>& pending() {
    static std::map<const PendingCall*, std::unique_ptr<PendingCall>> calls;
    return calls;
  }

  void Notify() override {
    auto found = pending().find(this);
    if (found == pending().end()) return;
    std::shared_ptr<PendingCall> self = std::move(found->second);
    pending().erase(found);
    // The timer goes at the next turn of the loop, not while the toolkit is still in its call.
    wxTheApp->CallAfter([self] {});
    run_reporting(fn_);
  }

 private:
  std::function<void()> fn_;
};

}  // namespace

namespace {

// Worker threads post until the very end: the toolkit takes the lock exclusively before it goes,
// and posts that come later are dropped (nobody would run them).
std::shared_mutex& posting_lock() {
  static std::shared_mutex lock;
  return lock;
}
bool posting_closed = false;  // under posting_lock()

}  // namespace

void WxLoop::call_later(double delay_seconds, std::function<void()> fn) {
  if (!fn) return;
  const long delay_ms = static_cast<long>(delay_seconds * 1000);
  if (delay_ms <= 0) {
    std::shared_lock lock(posting_lock());
    if (posting_closed || !wxTheApp) return;
    wxTheApp->CallAfter([fn = std::move(fn)] { run_reporting(fn); });
    return;
  }
  if (!wxTheApp) throw vesk::RuntimeError("WxLoop: the toolkit is not running");
  if (!on_gui_thread()) {
    throw vesk::RuntimeError("WxLoop: timers are made on the GUI thread; post with delay 0");
  }
  auto call = std::make_unique<PendingCall>(std::move(fn));
  PendingCall* timer = call.get();
  PendingCall::pending().emplace(timer, std::move(call));
  timer->StartOnce(static_cast<int>(delay_ms));
}

void WxLoop::exit_main_loop() {
  call_later(0, [] {
    PendingCall::pending().clear();
    wxTheApp->ExitMainLoop();
  });
}

void WxLoop::close_posting() {
  std::unique_lock lock(posting_lock());
  posting_closed = true;
}

bool WxLoop::on_gui_thread() {
  return wxThread::IsMain();
}

bool WxLoop::running() {
  return wxTheApp && wxTheApp->IsMainLoopRunning();
}

namespace {
std::atomic<bool> loop_ended{false};
}  // namespace

bool WxLoop::ended() {
  return loop_ended.load();
}

void WxLoop::mark_ended() {
  loop_ended.store(true);
}

std::size_t WxLoop::pending_calls() {
  return PendingCall::pending().size();
}

}  // namespace gui
