// Runtime class descriptors for the handful of class hierarchies that are dispatched on at run
// time (error classes for the error hooks, and any other hierarchy that opts in). C++ has no
// run-time "derives from" query between arbitrary types, so each participating class describes
// itself once with a TypeInfo naming its bases.
//
// TypeInfo objects are created as function-local statics and never destroyed before exit; all
// members are immutable after construction, so they are safe to read from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace vesk {

class TypeInfo {
 public:
  // A class whose bases are `bases`; a class with no bases derives from object() only.
  TypeInfo(std::string name, std::initializer_list<const TypeInfo*> bases);
  TypeInfo(const TypeInfo&) = delete;
  TypeInfo& operator=(const TypeInfo&) = delete;

  const std::string& name() const { return name_; }
  const std::vector<const TypeInfo*>& bases() const { return bases_; }

  // True when this class is `other` or derives from it, directly or through any base.
  // Every class derives from object().
  bool derives_from(const TypeInfo& other) const;

  // The universal base class.
  static const TypeInfo& object();
  // The class of the "none" value (what dispatch on a missing object uses).
  static const TypeInfo& none_type();

 private:
  struct RootTag {};
  TypeInfo(std::string name, RootTag);

  std::string name_;
  std::vector<const TypeInfo*> bases_;
};

}  // namespace vesk
