/*
 * Maps log levels to names and reads minimum levels from text.
 */
#include "vesk/log/level.h"

#include <cctype>

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::log {

namespace {
// Indexed by level, so the order here and in kShortNames must follow the Level enum.
constexpr const char* kNames[] = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
constexpr const char* kShortNames[] = {"DBG", "INF", "WRN", "ERR", "CRT"};

// Keeps any int inside the name tables: -1 is named as DEBUG, 5 as CRITICAL.
int clamp(int level) { return level < DEBUG ? DEBUG : level > CRITICAL ? CRITICAL : level; }
}  // namespace

const char* level_name(int level) { return kNames[clamp(level)]; }
const char* level_name_3ch(int level) { return kShortNames[clamp(level)]; }

int parse_level(std::string_view text) {
  std::string upper;
  for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int level = DEBUG; level <= CRITICAL; ++level) {
    if (upper == kNames[level]) return level;
  }
  // Two digits at most, so stoi() can't overflow. Numbers aren't clamped: "42" gives 42, while
  // "-1" and "100" raise ValueError.
  if (!upper.empty() && upper.find_first_not_of("0123456789") == std::string::npos &&
      upper.size() < 3) {
    return std::stoi(upper);
  }
  throw ValueError(format("Unknown log level %r", std::string(text)));
}

}  // namespace vesk::log
