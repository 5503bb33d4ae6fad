/*
 * Keeps named feature values in a sorted map where the first assignment is final. The constructor
 * goes through set() too, so a feature given both as a plain name and with a value other than true
 * raises KeyError.
 */
#include "vesk/caps/caps.h"

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::caps {

namespace {
FmtArg as_arg(const CapValue& v) {
  return std::visit([](const auto& x) { return FmtArg(x); }, v);
}
}  // namespace

Capabilities::Capabilities(std::initializer_list<std::string_view> features,
                           std::initializer_list<std::pair<std::string_view, CapValue>> values) {
  for (auto f : features) set(f, true);
  for (const auto& [f, v] : values) set(f, v);
}

bool Capabilities::has(std::string_view feature) const {
  auto it = features_.find(feature);
  if (it == features_.end()) return false;
  return std::visit(
      [](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        // A string counts as true when it isn't empty, so "0" is true while the integer 0 is
        // false.
        if constexpr (std::is_same_v<T, std::string>) {
          return !v.empty();
        } else {
          return v != 0;
        }
      },
      it->second);
}

const CapValue& Capabilities::operator[](std::string_view feature) const {
  auto it = features_.find(feature);
  if (it == features_.end()) throw KeyError(repr_text(feature));
  return it->second;
}

void Capabilities::set(std::string_view feature, CapValue value) {
  auto it = features_.find(feature);
  if (it == features_.end()) {
    features_.emplace(std::string(feature), std::move(value));
    return;
  }
  // Variants are equal only when type and value both match: true after true passes silently, but
  // the integer 1 after true is refused.
  if (it->second == value) return;
  throw KeyError(format("Can't override %s from %r to %s", std::string(feature),
                        as_arg(it->second), as_arg(value)));
}

std::string Capabilities::str() const {
  std::string items;
  // The map's order sorts the text by feature name, whatever the order of assignment.
  for (const auto& [f, v] : features_) {
    if (!items.empty()) items += ", ";
    items += f + "=" + as_arg(v).str();
  }
  return "Capabilities(" + items + ")";
}

}  // namespace vesk::caps
