/*
 * Answers "derives from" queries by a depth-first walk up the base pointers, with object() as the
 * root of every class.
 */
#include "vesk/typeinfo.h"

namespace vesk {

TypeInfo::TypeInfo(std::string name, RootTag) : name_(std::move(name)) {}

TypeInfo::TypeInfo(std::string name, std::initializer_list<const TypeInfo*> bases)
    : name_(std::move(name)), bases_(bases) {
  if (bases_.empty()) bases_.push_back(&object());
}

bool TypeInfo::derives_from(const TypeInfo& other) const {
  if (this == &other || &other == &object()) return true;
  for (const TypeInfo* base : bases_) {
    if (base->derives_from(other)) return true;
  }
  return false;
}

const TypeInfo& TypeInfo::object() {
  // The tagged constructor adds no base; the other one would call object() again while `root` is
  // still being initialized.
  static const TypeInfo root("object", RootTag{});
  return root;
}

const TypeInfo& TypeInfo::none_type() {
  static const TypeInfo none("NoneType", {});
  return none;
}

}  // namespace vesk
