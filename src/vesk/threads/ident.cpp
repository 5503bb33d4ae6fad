/*
 * Answers from one process-wide main thread id and a name cached per thread.
 */
#include "vesk/threads/ident.h"

#include <atomic>
#include <optional>
#include <thread>

namespace vesk::threads {

namespace {

std::thread::id& main_id() {
  static std::thread::id id = std::this_thread::get_id();
  return id;
}

// Loaded during static initialisation, which runs on the main thread.
[[maybe_unused]] const std::thread::id kMainAtLoad = main_id();

thread_local std::optional<std::string> tls_name;
std::atomic<int> dummy_counter{0};

}  // namespace

void mark_main_thread() { main_id() = std::this_thread::get_id(); }

bool is_main_thread() { return std::this_thread::get_id() == main_id(); }

std::string current_thread_name() {
  // The first query fixes the name, so a later mark_main_thread() doesn't rename the thread. The
  // counter is incremented before use: the first foreign thread is "Dummy-1".
  if (!tls_name) {
    tls_name = is_main_thread() ? std::string("MainThread")
                                : "Dummy-" + std::to_string(++dummy_counter);
  }
  return *tls_name;
}

void set_current_thread_name(std::string name) { tls_name = std::move(name); }

}  // namespace vesk::threads
