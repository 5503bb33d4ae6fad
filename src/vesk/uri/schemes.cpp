/*
 * Turns a constant table of URI schemes into sets, one per syntax feature, and answers membership
 * questions from them. The sets are built on the first question and then only read. urlsplit()
 * relies on the answers to choose how to split a text, and AbsoluteUri to check its parts.
 */
#include "vesk/uri/schemes.h"

namespace vesk::uri {
namespace {

struct SchemeRow {
  const char* name;
  bool netloc, path, query, fragment;
};

// clang-format off
constexpr SchemeRow kSchemes[] = {
    // scheme         netloc path   query  fragment
    {"http",          true,  true,  true,  true},
    {"https",         true,  true,  true,  true},
    {"ftp",           true,  true,  false, false},
    {"sftp",          true,  true,  false, false},
    {"file",          true,  true,  false, true},
    {"nntp",          true,  true,  false, false},
    {"news",          false, false, false, false},
    {"telnet",        true,  false, false, false},
    {"rtsp",          true,  false, true,  false},
    {"rsync",         true,  true,  false, false},
    {"ssh",           true,  false, false, false},
    {"svn",           true,  true,  false, false},
    {"svn+ssh",       true,  true,  false, false},
    {"imap",          true,  true,  true,  false},
    {"mms",           true,  true,  false, false},
    {"sip",           false, false, true,  false},
    {"sips",          false, false, true,  false},
    {"snmp",          true,  true,  false, false},
    {"mailto",        false, false, true,  false},
    {"thismessage",   false, false, false, true},
    {"xmpp",          false, true,  true,  false},
};
// clang-format on

SchemeSets build_sets() {
  SchemeSets sets;
  for (const SchemeRow& row : kSchemes) {
    sets.all.insert(row.name);
    if (row.netloc) sets.uses_netloc.insert(row.name);
    if (row.path) sets.requires_path.insert(row.name);
    if (row.query) sets.uses_query.insert(row.name);
    if (row.fragment) sets.uses_fragment.insert(row.name);
  }
  return sets;
}

}  // namespace

// The static is initialised once even when threads race for the first call, and being const it
// needs no lock afterwards.
const SchemeSets& scheme_sets() {
  static const SchemeSets sets = build_sets();
  return sets;
}

// With uses_query() and uses_fragment() this decides whether urlsplit() applies the table's syntax
// at all. "news" has none of the three, so "news:a?b" keeps "a?b" whole as its path.
bool uses_netloc(std::string_view scheme) {
  return scheme_sets().uses_netloc.contains(scheme);
}
bool requires_path(std::string_view scheme) {
  return scheme_sets().requires_path.contains(scheme);
}
bool uses_query(std::string_view scheme) {
  return scheme_sets().uses_query.contains(scheme);
}
bool uses_fragment(std::string_view scheme) {
  return scheme_sets().uses_fragment.contains(scheme);
}

}  // namespace vesk::uri
