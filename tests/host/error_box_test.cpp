/*
 * Checks how an error text is put together and where it is shown. A nonzero error number puts the
 * system's text in front, and the whole is cut to at most 1023 bytes without splitting a
 * character. The last test records the boxes through an installed function and catches the
 * fallback lines in a pipe, then compares both after resetting the two hooks.
 */
#include "host/error_box.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "support/scoped_var.h"

namespace {

TEST(ErrorBoxTest, TheSystemsTextComesFirstOnItsOwnLine) {
  EXPECT_EQ(host::error_box_text(0, "Could not locate script resource."),
            "Could not locate script resource.");
  EXPECT_EQ(host::error_box_text(ENOENT, "Could not locate script resource."),
            "No such file or directory\nCould not locate script resource.");
}

TEST(ErrorBoxTest, TheTextIsCutToFitTheBoxButNeverInsideACharacter) {
  EXPECT_EQ(host::error_box_text(0, std::string(2000, 'x')), std::string(1023, 'x'));
  // The system's text counts too.
  std::string both = host::error_box_text(EBADMSG, std::string(2000, 'y'));
  EXPECT_EQ(both.size(), 1023u);
  // "Bad message" and its newline take 12 bytes, which leaves 1011 of the 1023 for the y's.
  EXPECT_EQ(both.substr(0, 12), "Bad message\n");
  // "é" is two bytes: one that would be cut in half goes as a whole.
  std::string accents;
  // 600 characters make 1200 bytes; 1023 is odd and would split the 512th, so 511 whole ones
  // remain, 1022 bytes.
  for (int i = 0; i < 600; ++i) accents.append("\xc3\xa9");
  std::string cut = host::error_box_text(0, accents);
  EXPECT_EQ(cut.size(), 1022u);
  EXPECT_EQ(cut, accents.substr(0, 1022));
}

using testing_support::ScopedVar;

// A box where a display is named, else a line on the fallback descriptor.
TEST(ErrorBoxTest, ABoxWithADisplayElseALine) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  host::set_fallback_fd(ends[1]);
  std::vector<std::string> shown;
  // The function holds references to this test's locals, so it has to be uninstalled before the
  // test returns.
  host::install_message_box(
      [&](const std::string& text, const std::optional<std::string>& caption, long style) {
        shown.push_back(caption.value_or("(default)") + "|" + text + "|" + std::to_string(style));
        return 7;
      });
  {
    ScopedVar display("DISPLAY", ":42");
    ScopedVar wayland("WAYLAND_DISPLAY", nullptr);
    host::show_error_box(ENOENT, "Could not locate script resource.");
    EXPECT_EQ(host::message_box("See the logfile", "Errors occurred"), 7);
  }
  {
    ScopedVar display("DISPLAY", nullptr);
    ScopedVar wayland("WAYLAND_DISPLAY", nullptr);
    host::show_error_box(0, "Could not load script resource.");
    EXPECT_EQ(host::message_box("See the logfile", "Errors occurred"), host::kBoxOk);
  }
  host::install_message_box(nullptr);
  host::set_fallback_fd(2);
  ::close(ends[1]);
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "(default)|No such file or directory\nCould not locate script resource.|16",
                       "Errors occurred|See the logfile|0"}));
  char buffer[512] = {};
  // The write end is closed by now, so with nothing written this read returns 0 instead of
  // blocking; a failed read also compares as an empty string.
  ssize_t n = ::read(ends[0], buffer, sizeof buffer - 1);
  ::close(ends[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
            "Brenvik: Could not load script resource.\nErrors occurred: See the logfile\n");
}

}  // namespace
