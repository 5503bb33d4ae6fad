// The program's XML element tree: elements with a tag, ordered attributes, text, tail and
// children, in the classic element-tree shape. `text` is the character data before the first
// child, `tail` the character data after the element's end tag, up to the next sibling.
//
// Namespaces: a tag or attribute name in a namespace is written "{uri}local"; names without a
// namespace are plain. Storage services answer in a namespace, in another one or in none, so
// besides exact lookups there are *_local lookups that compare local names only.
//
// Paths for find/findall/findtext: steps separated by "/" ("Buckets/Bucket"); a step is a tag,
// "*" (any element) or "." (the element itself); "//" before a step searches all descendants
// instead of the children (".//Key"). A "/" inside "{...}" belongs to the namespace. An empty
// or absolute path raises ValueError.
//
// An Element owns its children; copying copies the whole subtree. Element references stay
// valid while their element is in the tree. Parsed documents are handed out as
// std::shared_ptr<Element>, which converts to the std::shared_ptr<const Element> that errors
// keep. Not synchronised: share a tree between threads only for reading.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::etree {

using Attribute = std::pair<std::string, std::string>;

// The children of an element as references instead of owning pointers, for range-for loops.
// Hand-written rather than a std::views::transform: clang 14 can't compile libstdc++ 12's views,
// and the fuzz targets of the XML readers are built with it.
template <typename E>
class ChildView {
 public:
  using Owners = std::conditional_t<std::is_const_v<E>,
                                    const std::vector<std::unique_ptr<std::remove_const_t<E>>>,
                                    std::vector<std::unique_ptr<E>>>;
  class iterator {
   public:
    explicit iterator(decltype(std::declval<Owners&>().begin()) at) : at_(at) {}
    E& operator*() const { return **at_; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    decltype(std::declval<Owners&>().begin()) at_;
  };

  explicit ChildView(Owners& owners) : owners_(&owners) {}
  iterator begin() const { return iterator(owners_->begin()); }
  iterator end() const { return iterator(owners_->end()); }

 private:
  Owners* owners_;
};

class Element {
 public:
  explicit Element(std::string tag, std::vector<Attribute> attributes = {});
  Element(const Element& other);
  Element& operator=(const Element& other);
  Element(Element&&) noexcept = default;
  Element& operator=(Element&&) noexcept = default;
  ~Element() = default;

  const std::string& tag() const { return tag_; }
  void set_tag(std::string tag) { tag_ = std::move(tag); }
  // The tag without its "{uri}" part, and the uri ("" when none).
  std::string_view local_name() const;
  std::string_view namespace_uri() const;

  const std::string& text() const { return text_; }
  void set_text(std::string text) { text_ = std::move(text); }
  const std::string& tail() const { return tail_; }
  void set_tail(std::string tail) { tail_ = std::move(tail); }

  // Attributes in document (or insertion) order.
  const std::vector<Attribute>& attributes() const { return attributes_; }
  std::optional<std::string> get(std::string_view name) const;
  // Replaces the value in place when the attribute exists, else appends it.
  void set(std::string name, std::string value);

  // Children in order; iterate with `for (const Element& child : elem.children())`.
  ChildView<const Element> children() const { return ChildView<const Element>(children_); }
  ChildView<Element> children() { return ChildView<Element>(children_); }
  size_t size() const { return children_.size(); }
  bool empty() const { return children_.empty(); }
  // IndexError when out of range.
  const Element& child(size_t index) const;
  Element& child(size_t index);

  // Appends a child and answers it (the copy inside the tree).
  Element& append(Element child);
  // Appends a new child element with the tag and attributes and answers it.
  Element& sub_element(std::string tag, std::vector<Attribute> attributes = {});
  // Removes a direct child (compared by identity); ValueError when it is not one.
  void remove(const Element& child);

  // The first match of the path, or null.
  const Element* find(std::string_view path) const;
  Element* find(std::string_view path);
  // Every match of the path, in document order.
  std::vector<const Element*> findall(std::string_view path) const;
  std::vector<Element*> findall(std::string_view path);
  // The text of the first match ("" when it has none); nullopt when nothing matches.
  std::optional<std::string> findtext(std::string_view path) const;

  // The same, comparing local names only: "Contents/Key" matches "{any uri}Contents/{...}Key"
  // and plain "Contents/Key" alike.
  const Element* find_local(std::string_view path) const;
  std::vector<const Element*> findall_local(std::string_view path) const;
  std::optional<std::string> findtext_local(std::string_view path) const;

  // This element and all its descendants in document order, those whose tag is `tag` only
  // ("" or "*": all).
  std::vector<const Element*> iter(std::string_view tag = {}) const;

 private:
  std::string tag_;
  std::vector<Attribute> attributes_;
  std::string text_;
  std::string tail_;
  std::vector<std::unique_ptr<Element>> children_;
};

// The local part of a "{uri}local" name; the name itself when it has no namespace.
std::string_view local_name(std::string_view name);
// The uri of a "{uri}local" name; "" when it has none.
std::string_view namespace_uri(std::string_view name);
// Makes "{uri}local" (or "local" when `uri` is empty).
std::string qualified_name(std::string_view uri, std::string_view local);

}  // namespace vesk::etree
