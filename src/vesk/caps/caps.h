// Capability sets: what a stream or a file-system layer can do ("seek", "read", "write",
// "write-from-stream", "middleware", "cached", "refresh"). An object declares its set once;
// layers build theirs by copying the inner set and adding features. A feature, once assigned,
// can only be assigned the same value again.
//
// A Capabilities object is not synchronised; share it read-only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vesk::caps {

using CapValue = std::variant<bool, std::int64_t, std::string>;

class Capabilities {
 public:
  Capabilities() = default;
  // Each name in `features` is true; each pair of `values` has its value.
  Capabilities(std::initializer_list<std::string_view> features,
               std::initializer_list<std::pair<std::string_view, CapValue>> values = {});

  // The truth of the feature's value; false when absent.
  bool has(std::string_view feature) const;
  // The feature's value; KeyError when absent.
  const CapValue& operator[](std::string_view feature) const;
  // Stores a value. Assigning a feature again with another value raises KeyError
  // "Can't override %s from %r to %s".
  void set(std::string_view feature, CapValue value);

  Capabilities copy() const { return *this; }
  auto begin() const { return features_.begin(); }
  auto end() const { return features_.end(); }
  size_t size() const { return features_.size(); }

  // "Capabilities(read=True, seek=False)".
  std::string str() const;

 private:
  std::map<std::string, CapValue, std::less<>> features_;
};

// Implemented by everything that declares what it can do.
class HasCapabilities {
 public:
  virtual ~HasCapabilities() = default;
  virtual const Capabilities& caps() const = 0;
};

inline const Capabilities& get_caps(const HasCapabilities& object) { return object.caps(); }

}  // namespace vesk::caps
