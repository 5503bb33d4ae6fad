// The exit sequence: what the threading toolkit does when the process ends.
//
// run_exit_sequence() joins every non-daemon Thread still running and then waits until each
// living RpcThread has executed every call queued so far; it repeats both steps until a pass finds
// nothing to wait for (a thread may queue calls, a call may start threads). It is registered with
// std::atexit when the first Thread starts, so it runs before the destructors of static objects
// that were constructed before that moment. The application entry may also call it before main()
// returns, which makes the order independent of when the first thread started; it is idempotent.
//
// A non-daemon thread that waits for the main thread (for example for a GUI call) while the main
// thread runs the exit sequence would wait forever: such threads must be daemons.
#pragma once

namespace vesk::threads {

void run_exit_sequence();

namespace detail {
// Registers run_exit_sequence() with std::atexit once per process.
void ensure_exit_sequence();
// Joins the non-daemon threads; true when there was any to wait for.
bool join_non_daemon_threads();
// Waits for every living request thread's queued calls; true when there was any to wait for.
bool finish_request_threads();
}  // namespace detail

}  // namespace vesk::threads
