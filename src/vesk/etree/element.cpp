/*
 * Implements an XML element that owns its children, and the path lookups over such a tree. A path
 * is parsed into steps, and each step turns the current list of elements into the next, starting
 * from the element asked. The local variants run the same code but compare names without their
 * namespace. Lookups for elements hand out plain pointers into the tree, which are valid only
 * while those elements exist.
 */
#include "vesk/etree/element.h"

#include <algorithm>
#include <unordered_set>

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::etree {

namespace {

struct Step {
  std::string name;  // a tag, "*" or "."
  bool descendants;  // search the whole subtree instead of the children
};

// Splits at "/" outside "{...}"; empty pieces stand for the "//" of a descendant step.
std::vector<std::string> split_path(std::string_view path) {
  // Starting with one piece makes n separators give n + 1 pieces: "a//b" becomes "a", "", "b".
  std::vector<std::string> pieces(1);
  bool in_braces = false;
  for (char c : path) {
    // A namespace may itself contain slashes, so "{x/y}b" has to stay one piece.
    if (c == '{' && !in_braces) in_braces = true;
    if (c == '}' && in_braces) in_braces = false;
    if (c == '/' && !in_braces) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  if (in_braces) throw ValueError(format("unbalanced braces in path %r", path));
  return pieces;
}

// An empty piece adds no step but marks the following one as a descendant step: ".//b" gives "."
// over children and "b" over the subtree.
std::vector<Step> parse_path(std::string_view path) {
  if (path.empty()) throw ValueError("empty path");
  // Checked before splitting, since the empty first piece of "/a" would otherwise read as a
  // descendant step.
  if (path.front() == '/') throw ValueError(format("cannot use absolute path %r", path));
  std::vector<Step> steps;
  bool descendants = false;
  for (auto& piece : split_path(path)) {
    if (piece.empty()) {
      // Two empty pieces in a row, as in "a///b".
      if (descendants) throw ValueError(format("invalid path %r", path));
      descendants = true;
      continue;
    }
    steps.push_back({std::move(piece), descendants});
    descendants = false;
  }
  // The mark is still waiting for a name, as after "a/" or "a//".
  if (descendants) throw ValueError(format("path ends with a slash: %r", path));
  return steps;
}

// In local mode the path's name loses its namespace too, so "{u}b" also matches a "b" of another
// namespace.
bool matches(const Element& element, const std::string& name, bool local) {
  if (name == "*") return true;
  return local ? element.local_name() == local_name(name) : element.tag() == name;
}

// Adds matches in document order, parents before their children, and leaves out `element` itself.
// The recursion goes as deep as the tree.
void collect_descendants(const Element& element, const Step& step, bool local,
                         std::vector<const Element*>& out) {
  for (const Element& child : element.children()) {
    if (matches(child, step.name, local)) out.push_back(&child);
    collect_descendants(child, step, local, out);
  }
}

void apply_step(const Element& element, const Step& step, bool local,
                std::vector<const Element*>& out) {
  if (step.name == ".") {
    out.push_back(&element);
    // Here "." stands for the element plus its whole subtree, so the step's name is replaced by
    // "*".
    if (step.descendants) collect_descendants(element, {"*", true}, local, out);
  } else if (step.descendants) {
    collect_descendants(element, step, local, out);
  } else {
    for (const Element& child : element.children()) {
      if (matches(child, step.name, local)) out.push_back(&child);
    }
  }
}

void remove_duplicates(std::vector<const Element*>& elements) {
  std::unordered_set<const Element*> seen;
  // Keeps the first occurrence and the order. `seen` is captured by reference, so copies of the
  // predicate share it.
  std::erase_if(elements, [&](const Element* e) { return !seen.insert(e).second; });
}

// Results are grouped by the previous step's elements, which isn't always document order. With
// ".//a/b", where an outer "a" holds an inner "a" with its own "b" and then a "b", the outer one's
// "b" comes first.
std::vector<const Element*> select(const Element& root, std::string_view path, bool local) {
  std::vector<const Element*> current{&root};
  for (const Step& step : parse_path(path)) {
    std::vector<const Element*> next;
    for (const Element* element : current) apply_step(*element, step, local, next);
    // Overlapping subtrees ("a//b" with nested a) would report an element twice.
    if (step.descendants) remove_duplicates(next);
    current = std::move(next);
  }
  return current;
}

std::optional<std::string> text_of(const Element* element) {
  if (!element) return std::nullopt;
  return element->text();
}

// Unlike a path step, this tests the starting element too. Tags are compared with their namespace.
void collect_tagged(const Element& element, std::string_view tag,
                    std::vector<const Element*>& out) {
  if (tag.empty() || tag == "*" || element.tag() == tag) out.push_back(&element);
  for (const Element& child : element.children()) collect_tagged(child, tag, out);
}

}  // namespace

// The result is a view into `name`, which must outlive it. A name with no closing brace comes back
// whole.
std::string_view local_name(std::string_view name) {
  if (name.empty() || name.front() != '{') return name;
  size_t close = name.rfind('}');
  return close == std::string_view::npos ? name : name.substr(close + 1);
}

std::string_view namespace_uri(std::string_view name) {
  if (name.empty() || name.front() != '{') return {};
  size_t close = name.rfind('}');
  // For "{u}b" the brace closes at 2, so one character from position 1 gives "u".
  return close == std::string_view::npos ? std::string_view() : name.substr(1, close - 1);
}

std::string qualified_name(std::string_view uri, std::string_view local) {
  if (uri.empty()) return std::string(local);
  std::string name = "{";
  name += uri;
  name += '}';
  name += local;
  return name;
}

Element::Element(std::string tag, std::vector<Attribute> attributes)
    : tag_(std::move(tag)), attributes_(std::move(attributes)) {}

Element::Element(const Element& other)
    : tag_(other.tag_), attributes_(other.attributes_), text_(other.text_), tail_(other.tail_) {
  children_.reserve(other.children_.size());
  // Copies the subtree recursively, so the two trees share no elements.
  for (const auto& child : other.children_) children_.push_back(std::make_unique<Element>(*child));
}

Element& Element::operator=(const Element& other) {
  // The copy is finished before this element changes, so a tree can be assigned one of its own
  // descendants.
  if (this != &other) *this = Element(other);
  return *this;
}

std::string_view Element::local_name() const {
  return etree::local_name(tag_);
}
std::string_view Element::namespace_uri() const {
  return etree::namespace_uri(tag_);
}

std::optional<std::string> Element::get(std::string_view name) const {
  for (const auto& [key, value] : attributes_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// An existing name keeps its position and gets the new value; a new one goes to the end.
void Element::set(std::string name, std::string value) {
  for (auto& [key, old] : attributes_) {
    if (key == name) {
      old = std::move(value);
      return;
    }
  }
  attributes_.emplace_back(std::move(name), std::move(value));
}

const Element& Element::child(size_t index) const {
  if (index >= children_.size()) throw IndexError("child index out of range");
  return *children_[index];
}

Element& Element::child(size_t index) {
  return const_cast<Element&>(std::as_const(*this).child(index));
}

Element& Element::append(Element child) {
  // Elements live on the heap behind pointers, so the returned reference survives later growth of
  // the list.
  children_.push_back(std::make_unique<Element>(std::move(child)));
  return *children_.back();
}

Element& Element::sub_element(std::string tag, std::vector<Attribute> attributes) {
  return append(Element(std::move(tag), std::move(attributes)));
}

// Looks for this very object among the direct children, not for an equal one. The caller's
// reference dangles after the erase.
void Element::remove(const Element& child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const auto& p) { return p.get() == &child; });
  if (it == children_.end()) throw ValueError("Element.remove(x): x not in list");
  children_.erase(it);
}

// Evaluates the whole path before taking the first match, so a malformed path throws even when
// nothing could match.
const Element* Element::find(std::string_view path) const {
  auto found = select(*this, path, false);
  return found.empty() ? nullptr : found.front();
}

// The non-const lookups hand out elements of a tree reached through a non-const `this`.
Element* Element::find(std::string_view path) {
  return const_cast<Element*>(std::as_const(*this).find(path));
}

std::vector<const Element*> Element::findall(std::string_view path) const {
  return select(*this, path, false);
}

std::vector<Element*> Element::findall(std::string_view path) {
  std::vector<Element*> out;
  for (const Element* e : select(*this, path, false)) out.push_back(const_cast<Element*>(e));
  return out;
}

std::optional<std::string> Element::findtext(std::string_view path) const {
  return text_of(find(path));
}

const Element* Element::find_local(std::string_view path) const {
  auto found = select(*this, path, true);
  return found.empty() ? nullptr : found.front();
}

std::vector<const Element*> Element::findall_local(std::string_view path) const {
  return select(*this, path, true);
}

std::optional<std::string> Element::findtext_local(std::string_view path) const {
  return text_of(find_local(path));
}

// An empty tag or "*" selects every element of the subtree, this one included.
std::vector<const Element*> Element::iter(std::string_view tag) const {
  std::vector<const Element*> out;
  collect_tagged(*this, tag, out);
  return out;
}

}  // namespace vesk::etree
