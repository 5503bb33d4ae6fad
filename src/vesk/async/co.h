// Coroutines of the GUI thread, over the futures of future.h.
//
//   Co<int> count_later(std::string bucket) {
//     co_await WAIT(async_sleep(2.0));                        // the loop turns meanwhile
//     int n = co_await WAIT(defer_to_thread([bucket] { return count_objects(bucket); }));
//     co_return n;                                            // back on the GUI thread
//   }
//
// Calling a function that returns Co<T> runs its routine at once, on the calling thread, up to
// the first future it waits for (co_await WAIT(future)) that has no outcome yet. The routine goes
// on on the thread that sets that future: for async_sleep and defer_to_thread, the GUI thread. A
// future that has its outcome already is not waited for. The wait gives the future's value, or
// raises its error at that point.
//
// A Co is itself a future: of the routine's return value, or of the error that escaped it. Other
// coroutines wait for it with co_await; others may install a continuation on future(). A failure
// that nobody took (by waiting, or through outcome()) when the routine's last reference goes
// reaches the uncaught-error hooks; on the GUI thread, that is the error report. A routine waiting
// for a future that is never set stays suspended for good.
//
// Name a future before waiting for it (auto f = defer_to_thread(...); co_await WAIT(f);): GCC 12
// destroys temporaries made inside a co_await expression twice, and a lambda's captures with them.
#pragma once

#include <atomic>
#include <coroutine>
#include <memory>
#include <type_traits>
#include <utility>

#include "vesk/async/eloop.h"
#include "vesk/async/future.h"
#include "vesk/context/state.h"
#include "vesk/excepthook/excepthook.h"
#include "vesk/threads/outcome.h"
#include "vesk/threads/thread.h"

namespace vesk::async {

template <typename T = void>
class Co;
template <typename T = void>
class StatefulCo;

namespace detail {

// A coroutine's future: without a continuation of its own, and with a note of whether anyone
// took its outcome, so that an error nobody saw is reported when it goes.
template <typename T>
class CoFuture : public Future<T> {
 public:
  CoFuture() { this->set_on_done(nullptr); }
  ~CoFuture() override {
    std::shared_ptr<const Outcome<T>> res = this->res();
    if (res && res->exc_info() && !taken_.load()) excepthook::handle_uncaught(res->exc_info());
  }
  void mark_taken() { taken_.store(true); }

 private:
  std::atomic<bool> taken_{false};
};

// The context state a stateful coroutine resumes in: the one it was created in, then the one each
// of its runs left current.
struct ResumeState {
  context::State::Ptr state;
};

// Waits for a future from inside a coroutine.
template <typename T>
struct FutureAwaiter {
  std::shared_ptr<Future<T>> future;
  std::shared_ptr<CoFuture<T>> co;         // set when the future is a coroutine's: waiting takes it
  std::shared_ptr<ResumeState> resume_in;  // set in a stateful coroutine

  bool await_ready() const noexcept { return false; }
  // Answers false, to go on at once, when the outcome came before the continuation was in place.
  bool await_suspend(std::coroutine_handle<> routine) {
    if (co) co->mark_taken();
    if (!resume_in) {
      return future->continue_with([routine](const Outcome<T>&) { routine.resume(); });
    }
    resume_in->state = context::State::get();  // what this run leaves current
    return future->continue_with([routine, resume_in = resume_in](const Outcome<T>&) {
      context::State::Ptr previous = resume_in->state->swap();
      routine.resume();  // until the next wait (which records its state) or the end
      previous->swap();
    });
  }
  T await_resume() {
    if constexpr (std::is_void_v<T>) {
      (*future->res())();
    } else {
      return (*future->res())();
    }
  }
};

template <typename T>
struct CoPromiseBase {
  std::shared_ptr<CoFuture<T>> future = std::make_shared<CoFuture<T>>();

  Co<T> get_return_object() { return Co<T>(future); }
  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { finish(threads::Failure{std::current_exception()}); }

 protected:
  // Setting the future resumes whoever waits for it, here, before this frame ends.
  void finish(Outcome<T> outcome) noexcept {
    try {
      future->set(std::move(outcome));
    } catch (...) {
      excepthook::handle_uncaught(std::current_exception());  // a continuation set by hand
    }
  }
};

template <typename T>
struct CoPromise : CoPromiseBase<T> {
  void return_value(T value) { this->finish(threads::Result<T>{std::move(value)}); }
};

template <>
struct CoPromise<void> : CoPromiseBase<void> {
  void return_void() { this->finish(threads::Result<>{}); }
};

template <typename T>
struct StatefulPromise : CoPromise<T> {
  std::shared_ptr<ResumeState> resume_in =
      std::make_shared<ResumeState>(ResumeState{context::State::get()});

  StatefulCo<T> get_return_object() { return StatefulCo<T>(this->future); }
  template <typename U>
  FutureAwaiter<U> await_transform(FutureAwaiter<U> awaiter) {
    awaiter.resume_in = resume_in;
    return awaiter;
  }
  template <typename U>
  FutureAwaiter<U> await_transform(const Co<U>& co) {
    return await_transform(co.operator co_await());
  }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Co {
 public:
  using promise_type = detail::CoPromise<T>;

  explicit Co(std::shared_ptr<detail::CoFuture<T>> future) : future_(std::move(future)) {}

  bool done() const { return future_->done(); }
  // The outcome, null while the routine runs; reading it counts as taking it.
  std::shared_ptr<const Outcome<T>> outcome() const {
    future_->mark_taken();
    return future_->res();
  }
  // The routine's future, for a continuation outside a coroutine (which then takes the outcome).
  std::shared_ptr<Future<T>> future() const {
    future_->mark_taken();
    return future_;
  }

  detail::FutureAwaiter<T> operator co_await() const { return {future_, future_, nullptr}; }

 private:
  std::shared_ptr<detail::CoFuture<T>> future_;
};

// A coroutine that resumes in the context state it was created in: each time it goes on after a
// wait, that state (or the one its previous run left current) is made current for the run, and
// the thread's own state is current again afterwards. For a routine on the GUI thread that must
// keep the configuration it started with while the user changes the settings meanwhile.
template <typename T>
class [[nodiscard]] StatefulCo : public Co<T> {
 public:
  using promise_type = detail::StatefulPromise<T>;
  using Co<T>::Co;
};

// Marks where a coroutine waits for a future: co_await WAIT(future).
template <typename F>
detail::FutureAwaiter<typename F::value_type> WAIT(std::shared_ptr<F> future) {
  return {std::move(future), nullptr, nullptr};
}

// A future that gets the outcome "done" after `delay_seconds`, on the GUI thread (ELoop).
inline std::shared_ptr<Future<void>> async_sleep(double delay_seconds) {
  auto future = std::make_shared<Future<void>>();
  ELoop::get()->call_later(delay_seconds, [future] { future->set(threads::Result<>{}); });
  return future;
}

// Runs `fn` on a daemon worker thread and gives its outcome through a future that is set on the
// GUI thread, at a turn of the loop. The worker is started from the loop as well, so a coroutine
// on the GUI thread that waits for the future has always installed its continuation first. The
// worker runs in a clone of the GUI thread's context, as every thread started there does.
template <typename Fn>
std::shared_ptr<Future<threads::CallValue<Fn>>> defer_to_thread(Fn fn) {
  using R = threads::CallValue<Fn>;
  auto future = std::make_shared<Future<R>>();
  std::shared_ptr<ELoop> loop = ELoop::get();
  auto call = std::make_shared<Fn>(std::move(fn));
  loop->call_later(0, [loop, future, call] {
    threads::Thread::create(
        [loop, future, call] {
          auto outcome = std::make_shared<Outcome<R>>(threads::get_result(*call));
          loop->call_later(0, [future, outcome] { future->set(*outcome); });
        },
        "defer_to_thread")
        ->start_daemon();
  });
  return future;
}

}  // namespace vesk::async
