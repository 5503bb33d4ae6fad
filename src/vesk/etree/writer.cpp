/*
 * Writes an element and its subtree by recursion, appending to one output string. For each element
 * Writer::write first settles the default namespace, then renders the attributes into a separate
 * string, because both steps can add declarations that must stand in the start tag. Scope carries
 * the namespaces in force down the tree; each element works on its own copy, so what it declares
 * reaches its children but not its siblings. Names are checked and texts escaped on the way, and a
 * ValueError abandons the whole output.
 */
#include "vesk/etree/writer.h"

#include <utility>
#include <vector>

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::etree {

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

void check_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
    throw ValueError(format("character %r is not allowed in XML", std::string(1, c)));
  }
}

// A carriage return is written as a reference because a parser turns a literal one into a line
// feed. In attribute values a parser also turns tabs and line feeds into spaces, so they are
// references there but stay literal in text.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    check_char(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      default:
        out += c;
    }
  }
}

// Returns its argument by reference, so a caller that passes a temporary must copy the result
// within the same expression.
const std::string& checked_name(const std::string& name) {
  static constexpr std::string_view kForbidden = " \t\r\n<>&\"'=/{}";
  bool ok = !name.empty() && name.find_first_of(kForbidden) == std::string::npos;
  for (char c : name) ok = ok && static_cast<unsigned char>(c) >= 0x20;
  if (!ok) throw ValueError(format("invalid XML name %r", name));
  return name;
}

// What is in force where an element is written.
struct Scope {
  std::string default_ns;
  bool default_declared_by_writer = false;
  std::vector<std::pair<std::string, std::string>> prefixes;  // uri -> prefix
};

class Writer {
 public:
  explicit Writer(const WriteOptions& options) : options_(options) {}

  void write(const Element& element, Scope scope, bool with_tail) {
    std::vector<Attribute> declarations;
    set_default_namespace(element, scope, declarations);
    std::string attributes = attribute_text(element, scope, declarations);
    std::string name = checked_name(std::string(element.local_name()));
    out += "<" + name;
    for (const auto& [key, value] : declarations) append_attribute(out, key, value);
    out += attributes;
    if (element.text().empty() && element.empty() && options_.short_empty_elements) {
      out += " />";
    } else {
      out += ">";
      append_escaped(out, element.text(), false);
      for (const Element& child : element.children()) write(child, scope, true);
      out += "</" + name + ">";
    }
    if (with_tail) append_escaped(out, element.tail(), false);
  }

  std::string out;

 private:
  static void append_attribute(std::string& out, const std::string& name, std::string_view value) {
    out += " " + name + "=\"";
    append_escaped(out, value, true);
    out += "\"";
  }

  static void set_default_namespace(const Element& element, Scope& scope,
                                    std::vector<Attribute>& declarations) {
    std::string_view uri = element.namespace_uri();
    if (auto explicit_ns = element.get("xmlns")) {
      if (!uri.empty() && uri != *explicit_ns) {
        throw ValueError(format("xmlns %r contradicts the tag %r", *explicit_ns, element.tag()));
      }
      // The builder's xmlns is one of the element's attributes, so attribute_text writes it and
      // nothing is added to `declarations`.
      scope.default_ns = *explicit_ns;
      scope.default_declared_by_writer = false;
    } else if (!uri.empty() && scope.default_ns != uri) {
      declarations.emplace_back("xmlns", std::string(uri));
      scope.default_ns = std::string(uri);
      scope.default_declared_by_writer = true;
    } else if (uri.empty() && !scope.default_ns.empty() && scope.default_declared_by_writer) {
      // A plain b inside "{u}a" comes here: a was written with xmlns="u", which would otherwise
      // take in b as well. Under a builder's xmlns this branch is not taken.
      declarations.emplace_back("xmlns", "");
      scope.default_ns.clear();
      scope.default_declared_by_writer = false;
    }
  }

  // A default namespace doesn't apply to attributes, so a namespaced attribute gets a prefix even
  // when its uri is the current default.
  std::string prefix_for(std::string_view uri, Scope& scope, std::vector<Attribute>& declarations) {
    if (uri == kXmlNamespace) return "xml";
    for (const auto& [known, prefix] : scope.prefixes) {
      if (known == uri) return prefix;
    }
    // The counter runs on through the whole document, so two siblings that each declare a uri get
    // ns0 and ns1.
    std::string prefix = "ns" + std::to_string(next_prefix_++);
    scope.prefixes.emplace_back(std::string(uri), prefix);
    declarations.emplace_back("xmlns:" + prefix, std::string(uri));
    return prefix;
  }

  std::string attribute_text(const Element& element, Scope& scope,
                             std::vector<Attribute>& declarations) {
    std::string text;
    for (const auto& [key, value] : element.attributes()) {
      std::string_view uri = namespace_uri(key);
      std::string name(local_name(key));
      checked_name(name);
      if (!uri.empty()) {
        name = prefix_for(uri, scope, declarations) + ":" + name;
      } else if (key.starts_with("xmlns:")) {
        // Skips the six characters of "xmlns:", so "xmlns:p" makes p available to the attributes
        // that follow it and to the subtree.
        scope.prefixes.emplace_back(value, key.substr(6));
      }
      append_attribute(text, name, value);
    }
    return text;
  }

  const WriteOptions& options_;
  int next_prefix_ = 0;
};

}  // namespace

std::string to_string(const Element& element, const WriteOptions& options) {
  Writer writer(options);
  if (options.xml_declaration) writer.out += options.declaration + "\n";
  writer.write(element, Scope{}, false);
  return writer.out;
}

}  // namespace vesk::etree
