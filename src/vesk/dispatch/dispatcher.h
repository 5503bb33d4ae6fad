// Type dispatch: a map from class (TypeInfo) to value where a lookup for a class that isn't
// registered itself answers the value of its most specific registered base classes. Used by the
// error-hook registry (most specific hook per error class) and by generic functions.
//
// Lookup rule for class T: T's own value if registered; otherwise the registered classes T
// derives from, minus every candidate that another candidate derives from; one distinct value
// among them is the answer, none is KeyError "Nothing registered for ...", several are
// LookupError "Can't dispatch ...". Answers are cached per class until the next registration.
//
// Safe for concurrent use: registration and lookup take a lock.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/typeinfo.h"

namespace vesk::dispatch {

template <typename V>
class TypeDispatcher {
 public:
  // Stores the value for the class; KeyError "Conflict for key" when the class has one already.
  const V& register_type(const TypeInfo& type, V value) {
    std::lock_guard lock(mutex_);
    if (registry_.count(&type)) {
      throw KeyError(format("Conflict for key %s: already registered", type.name()));
    }
    cache_.clear();
    return registry_.emplace(&type, std::move(value)).first->second;
  }

  // The value for `type` (null means the class of the none value).
  V lookup(const TypeInfo* type) const {
    if (!type) type = &TypeInfo::none_type();
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(type); it != cache_.end()) return it->second;
    V value = resolve(*type);
    cache_.emplace(type, value);
    return value;
  }
  V operator[](const TypeInfo& type) const { return lookup(&type); }

  // The value, or `fallback` when nothing is registered for the class or its bases.
  V get(const TypeInfo* type, V fallback) const {
    try {
      return lookup(type);
    } catch (const KeyError&) {
      return fallback;
    }
  }

  bool empty() const {
    std::lock_guard lock(mutex_);
    return registry_.empty();
  }

 private:
  V resolve(const TypeInfo& type) const {
    if (auto it = registry_.find(&type); it != registry_.end()) return it->second;
    std::vector<const TypeInfo*> candidates;
    for (const auto& [registered, value] : registry_) {
      if (type.derives_from(*registered)) candidates.push_back(registered);
    }
    std::vector<const TypeInfo*> specific;
    for (const TypeInfo* c : candidates) {
      bool shadowed = std::any_of(candidates.begin(), candidates.end(), [&](const TypeInfo* o) {
        return o != c && o->derives_from(*c);
      });
      if (!shadowed) specific.push_back(c);
    }
    if (specific.empty()) throw KeyError(format("Nothing registered for %s", type.name()));
    const V& first = registry_.at(specific.front());
    for (const TypeInfo* c : specific) {
      if (!same_value(registry_.at(c), first)) {
        std::string names;
        for (const TypeInfo* s : specific) names += (names.empty() ? "" : ", ") + s->name();
        throw LookupError(format("Can't dispatch %s: candidates [%s]", type.name(), names));
      }
    }
    return first;
  }

  static bool same_value(const V& a, const V& b) {
    if constexpr (std::equality_comparable<V>) {
      return a == b;
    } else {
      return &a == &b;
    }
  }

  mutable std::mutex mutex_;
  std::map<const TypeInfo*, V> registry_;
  mutable std::map<const TypeInfo*, V> cache_;
};

// Something whose class can be dispatched on.
class Typed {
 public:
  virtual ~Typed() = default;
  virtual const TypeInfo& type() const = 0;
};

// A function whose implementation is chosen by the class of its first argument. Values are
// registered as a shared function object so that "the same value" is the same registration.
template <typename Object, typename R, typename... Args>
class GenericFunction {
 public:
  using Fn = std::function<R(Object&, Args...)>;

  void register_type(const TypeInfo& type, Fn fn) {
    if (!fn) throw TypeError("Generic function items have to be callable");
    dispatcher_.register_type(type, std::make_shared<const Fn>(std::move(fn)));
  }

  // Calls the implementation for the object's class; TypeError "No methods for %r" when none.
  R operator()(Object& object, Args... args) const {
    std::shared_ptr<const Fn> fn;
    try {
      fn = dispatcher_.lookup(&object.type());
    } catch (const KeyError&) {
      throw TypeError(format("No methods for %r", object.type().name()));
    }
    return (*fn)(object, std::forward<Args>(args)...);
  }

 private:
  TypeDispatcher<std::shared_ptr<const Fn>> dispatcher_;
};

}  // namespace vesk::dispatch
