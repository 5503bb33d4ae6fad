// What the parts of a URI mean for each known scheme: whether it has a host part ("//host"),
// whether it requires a path, and whether it knows a query ("?...") and a fragment ("#...").
// The parser and the URI records take their syntax rules from here.
//
// The sets are built once and never change; they are safe to read from any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace vesk::uri {

using SchemeSet = std::set<std::string, std::less<>>;

struct SchemeSets {
  SchemeSet all;            // every scheme of the table
  SchemeSet uses_netloc;    // "//host" follows the scheme
  SchemeSet requires_path;  // an empty path means "/"
  SchemeSet uses_query;
  SchemeSet uses_fragment;
};

// The process-wide sets. Scheme names are lower case.
const SchemeSets& scheme_sets();

bool uses_netloc(std::string_view scheme);
bool requires_path(std::string_view scheme);
bool uses_query(std::string_view scheme);
bool uses_fragment(std::string_view scheme);

}  // namespace vesk::uri
