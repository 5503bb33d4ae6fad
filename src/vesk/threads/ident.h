// Who is calling: the calling thread's name and whether it is the main (GUI) thread.
//
// The main thread is the one that first loads this component, which is the process's main
// thread running start-up; mark_main_thread() pins it explicitly at the top of main().
// Threads started through vesk::threads::Thread carry their Thread's name; others are named
// "MainThread" (the main thread) or "Dummy-<n>" (foreign threads), numbered in order of first use.
// All functions are safe to call from any thread.
#pragma once

#include <string>

namespace vesk::threads {

void mark_main_thread();
bool is_main_thread();

// The calling thread's name.
std::string current_thread_name();
// Names the calling thread (used by Thread when its body starts).
void set_current_thread_name(std::string name);

}  // namespace vesk::threads
