#include "host/error_box.h"

#include <cstring>
#include <mutex>

#include "platform/desktop.h"
#include "platform/env.h"
#include "vesk/immortal.h"

namespace host {

namespace {

constexpr std::size_t kBoxTextLimit = 1023;  // 1,024 bytes with the terminating NUL

struct BoxState {
  std::mutex mutex;
  MessageBoxFunction function;
  int fallback_fd = 2;
};

// Used until the very end (the boot log's writer may alert while the program ends).
BoxState& box_state() {
  return vesk::immortal<BoxState>();
}

int fallback_box(const std::string& text, const std::optional<std::string>& caption, int fd) {
  std::string line = caption.value_or("Brenvik");
  line.append(": ");
  line.append(text);
  line.push_back('\n');
  try {
    platform::Env::get().write_fd(fd, line);
  } catch (...) {
    // Nowhere left to say it.
  }
  return kBoxOk;
}

std::string system_text(int code) {
  char buffer[256] = {};
  // The GNU strerror_r answers its text, which need not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

void install_message_box(MessageBoxFunction function) {
  BoxState& state = box_state();
  std::lock_guard lock(state.mutex);
  state.function = std::move(function);
}

void set_fallback_fd(int fd) {
  BoxState& state = box_state();
  std::lock_guard lock(state.mutex);
  state.fallback_fd = fd;
}

int fallback_message_box(const std::string& text, const std::optional<std::string>& caption) {
  int fd;
  {
    BoxState& state = box_state();
    std::lock_guard lock(state.mutex);
    fd = state.fallback_fd;
  }
  return fallback_box(text, caption, fd);
}

int message_box(const std::string& text, const std::optional<std::string>& caption, long style) {
  BoxState& state = box_state();
  MessageBoxFunction function;
  int fd;
  {
    std::lock_guard lock(state.mutex);
    function = state.function;
    fd = state.fallback_fd;
  }
  if (function && platform::display_named()) return function(text, caption, style);
  return fallback_box(text, caption, fd);
}

std::string error_box_text(int code, std::string_view text) {
  std::string out;
  if (code != 0) {
    out = system_text(code);
    // The system's texts end their line; ours follows on the next.
    if (!out.empty()) out.push_back('\n');
  }
  out.append(text);
  if (out.size() > kBoxTextLimit) {
    std::size_t cut = kBoxTextLimit;
    // Not inside a UTF-8 sequence: back up over continuation bytes to the sequence's start.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

void show_error_box(int code, std::string_view text) {
  message_box(error_box_text(code, text), std::nullopt, kBoxIconError);
}

}  // namespace host
