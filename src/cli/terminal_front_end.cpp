/*
 * Shows a transfer's progress on standard error and passes the user's wish to stop back to it.
 * start() decides once between terminal and plain output, and the other methods follow that
 * choice: update() either redraws a block in place or prints each changed status as a line. For a
 * redraw, fit() and cut() make lines that can't wrap, and draw() uses the size of the previous
 * block to overwrite it. finish() draws the last state and prints the summary, so start() must
 * come first, since it sets the title, the width and the interrupt guard.
 */
#include "cli/terminal_front_end.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "platform/env.h"
#include "vesk/format.h"
#include "vesk/humanize/humanize.h"
#include "vesk/utf8.h"

namespace cli {

namespace {

using planning::ProgressSnapshot;
using planning::TransferOutcome;
using planning::TransferResult;

constexpr int kStderr = 2;
constexpr std::size_t kDefaultWidth = 80;
constexpr std::size_t kMinWidth = 20;
constexpr const char* kEllipsis = "...";
// Terminal controls of the block drawn while several actions are in flight.
constexpr const char* kCursorUp = "\x1b[A";
constexpr const char* kClearLine = "\x1b[K";
constexpr const char* kClearBelow = "\x1b[J";

void put(const std::string& text) {
  platform::Env::get().write_fd(kStderr, text);
}

// Widths are counted in characters (vesk/utf8.h), leaving double-width ones aside.
using vesk::count_utf8_chars;
using vesk::escape_control;

std::size_t terminal_width() {
  std::optional<std::string> columns = platform::Env::get().getenv("COLUMNS");
  std::size_t width = 0;
  // Text that is no number, or one too large, leaves 0 in `width`, so unset, unreadable and tiny
  // values (COLUMNS=12) all end up at 80.
  if (columns) std::from_chars(columns->data(), columns->data() + columns->size(), width);
  return width >= kMinWidth ? width : kDefaultWidth;
}

std::string outcome_text(const TransferResult& result) {
  switch (result.outcome) {
    case TransferOutcome::kSucceeded:
    case TransferOutcome::kIncomplete:
      return result.status;
    case TransferOutcome::kCancelled:
      return planning::kTextCancelled;
    case TransferOutcome::kFailed:
      return "Failed: " + result.status;
  }
  return result.status;
}

}  // namespace

void TerminalFrontEnd::start(const std::string& title) {
  title_ = escape_control(title);
  // From here on an interrupt is recorded by the guard, to be picked up by cancel_requested().
  interrupt_.emplace();
  terminal_ = platform::Env::get().isatty(kStderr);
  // Measured once; a window resized during the transfer keeps the old width.
  if (terminal_) width_ = terminal_width();
  put(title_ + "\n");
}

void TerminalFrontEnd::update(const ProgressSnapshot& snapshot) {
  if (!terminal_) {
    // Compares with the last printed status only, so a status that returns after another one is
    // printed again. An empty first status prints nothing.
    if (snapshot.status == last_status_) return;
    last_status_ = snapshot.status;
    put(escape_control(snapshot.status) + "\n");
    return;
  }
  const double now = platform::Env::get().monotonic();
  // `last_draw_` is empty before the first draw, so the first update is shown at once. Snapshots
  // that come too early are dropped, which is harmless because the next one, or finish(), shows
  // the newer state.
  if (last_draw_ && now - *last_draw_ < planning::kUpdateInterval) return;
  last_draw_ = now;
  draw(snapshot);
}

bool TerminalFrontEnd::cancel_requested() {
  if (cancel_.load()) return true;
  if (!interrupt_ || !interrupt_->requested()) return false;
  // The transfer may ask many times after one interrupt, but the notice is printed once. On a
  // terminal the line break moves it below the progress line.
  if (!told_interrupt_) {
    told_interrupt_ = true;
    put(std::string(terminal_ ? "\n" : "") +
        "Interrupted: cancelling after the current item (interrupt again to stop at once)\n");
  }
  return true;
}

void TerminalFrontEnd::finish(const TransferResult& result, const ProgressSnapshot& snapshot) {
  interrupt_.reset();
  if (terminal_) {
    // Calls draw() directly, past the time limit in update(), so the final counts do appear.
    draw(snapshot);
    put("\n");
  }
  put(vesk::format("%s: %s (%s in %s)\n", title_, escape_control(outcome_text(result)),
                   vesk::humanize::humanize_count(snapshot.items_done, "action"),
                   vesk::humanize::humanize_timedelta(std::floor(snapshot.elapsed))));
  for (std::size_t i = 0; i < result.skips.size() && i < kSkipsShown; ++i) {
    put(vesk::format("  skipped %s: %s\n", escape_control(result.skips[i].path),
                     escape_control(result.skips[i].reason)));
  }
  // Uses the total count, not the size of the list: with 14 skipped items, 10 are listed and this
  // says "and 4 more".
  if (result.skipped > static_cast<std::int64_t>(kSkipsShown)) {
    put(vesk::format("  and %d more (see the log)\n",
                     result.skipped - static_cast<std::int64_t>(kSkipsShown)));
  }
  if (!result.held_back.empty()) put("  " + escape_control(result.held_back) + "\n");
  if (result.left_out > 0) {
    put(
        vesk::format("  left out %s: symbolic links and special files are not backed up (see "
                     "the log)\n",
                     vesk::humanize::humanize_count(result.left_out, {"entry", "entries"})));
  }
}

// `line` cut to at most one character less than the width (so that the cursor never wraps) by
// shortening `text` from its start: the end of a path names the file.
std::string TerminalFrontEnd::cut(const std::string& text, const std::string& rest) const {
  // Can't wrap below zero, as `width_` is at least kMinWidth.
  const std::size_t limit = width_ - 1;
  std::string shown = text;
  if (count_utf8_chars(shown) + count_utf8_chars(rest) > limit) {
    // With a width of 40 the limit is 39. A 20-character text and a 30-character rest are too long
    // together, so 39 - 33 = 6 characters of the text's end are kept: 3 + 6 + 30 = 39. If the rest
    // alone fills the line, none of the text is kept and the final cut trims the rest.
    const std::size_t fixed = count_utf8_chars(rest) + count_utf8_chars(kEllipsis);
    shown = kEllipsis + std::string(vesk::utf8_tail(shown, limit > fixed ? limit - fixed : 0));
  }
  return std::string(vesk::utf8_head(shown + rest, limit));
}

std::string TerminalFrontEnd::fit(const ProgressSnapshot& snapshot) const {
  const std::string time = snapshot.remaining_text.empty() ? "?" : snapshot.remaining_text;
  std::string rest = vesk::format(" | Items remaining: %s | Time remaining: %s",
                                  planning::items_text(snapshot), time);
  if (snapshot.skipped > 0) rest += vesk::format(" | Skipped: %d", snapshot.skipped);
  // A single action in flight is shown by its status; draw() adds lines per action under the same
  // condition, more than one.
  const std::string status = snapshot.in_flight.size() > 1
                                 ? vesk::format("%d in flight", snapshot.in_flight.size())
                                 : escape_control(snapshot.status);
  return cut(status, rest);
}

std::string TerminalFrontEnd::fit(const planning::InFlight& action) const {
  // The indent belongs to the part that may be shortened, so a cut line starts with "..." and not
  // with spaces.
  return cut("  " + escape_control(action.activity), planning::in_flight_bytes_text(action));
}

void TerminalFrontEnd::draw(const ProgressSnapshot& snapshot) {
  std::vector<std::string> lines{fit(snapshot)};
  if (snapshot.in_flight.size() > 1) {
    for (const planning::InFlight& action : snapshot.in_flight) lines.push_back(fit(action));
  }
  const std::size_t length = count_utf8_chars(lines[0]);
  std::string out = "\r";
  // The simple form is valid only if the previous drawing was one line too; going from a block
  // back to one line takes the other branch, which clears the lines below.
  if (lines.size() == 1 && last_lines_ <= 1) {
    // One line, as on any terminal: spaces wipe what is left of the previous one.
    out += lines[0];
    // After 60 characters, a line of 52 gets 8 spaces. Both lengths are in characters, as bytes
    // would pad wrongly for names outside ASCII.
    if (length < last_length_) out.append(last_length_ - length, ' ');
  } else {
    // A block: back to its first line, each line cleared to its end, what is below cleared.
    for (std::size_t i = 1; i < last_lines_; ++i) out += kCursorUp;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += "\n";
      out += lines[i] + kClearLine;
    }
    // From 4 lines to 2, the lower two old lines would stay on the screen without this.
    if (lines.size() < last_lines_) out += kClearBelow;
  }
  last_length_ = length;
  last_lines_ = lines.size();
  put(out);
}

}  // namespace cli
