// Log levels: 0 DEBUG, 1 INFO, 2 WARNING, 3 ERROR, 4 CRITICAL.
#pragma once

#include <string>
#include <string_view>

namespace vesk::log {

enum Level : int { DEBUG = 0, INFO = 1, WARNING = 2, ERROR = 3, CRITICAL = 4 };

// "DEBUG" … "CRITICAL"; "DBG", "INF", "WRN", "ERR", "CRT".
const char* level_name(int level);
const char* level_name_3ch(int level);

// A minimum level given as a number ("2") or as a level name in any case ("warning");
// ValueError for anything else.
int parse_level(std::string_view text);

}  // namespace vesk::log
