// The JSON text form of the settings file: one line, members separated by ", ", each name
// followed by ": ", array elements separated by ", ", and only ASCII characters (every other
// character as a \u escape, characters beyond the basic plane as a surrogate pair). Readers of
// the file accept any layout; this is the form the file has always been written in, and the
// form of the plain text that each encrypted member encrypts.
//
//   {"bucket": "photos", "compress": true, "app_version": [1, 1, 0, 0, 0, 3448]}
//
// Object members come in the order the JSON value holds them (sorted by name for
// nlohmann::json). Pure functions, safe for concurrent use.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace appstate {

// ValueError when a text in `value` is not valid UTF-8.
std::string dump_json_line(const nlohmann::json& value);

}  // namespace appstate
