// Type-erased values of context states. A state never changes a value once set, but accepts
// setting an equal value again, so values must compare: by == where the type has it, else by
// identity (service instances are shared pointers and compare by the instance they point to).
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <typeinfo>

#include "vesk/format.h"

namespace vesk::context {

class AnyValue {
 public:
  virtual ~AnyValue() = default;
  virtual bool equals(const AnyValue& other) const = 0;
  virtual std::string repr() const = 0;
  virtual const std::type_info& type() const = 0;
};

using ValuePtr = std::shared_ptr<const AnyValue>;

template <typename T>
class ValueOf final : public AnyValue {
 public:
  explicit ValueOf(T value) : value_(std::move(value)) {}
  const T& get() const { return value_; }

  bool equals(const AnyValue& other) const override {
    auto* o = dynamic_cast<const ValueOf<T>*>(&other);
    if (!o) return false;
    if constexpr (std::equality_comparable<T>) {
      return value_ == o->value_;
    } else {
      return this == o;
    }
  }

  std::string repr() const override {
    if constexpr (std::is_constructible_v<FmtArg, const T&>) {
      return FmtArg(value_).repr();
    } else {
      return format("<%s object>", type().name());
    }
  }

  const std::type_info& type() const override { return typeid(T); }

 private:
  T value_;
};

template <typename T>
ValuePtr make_value(T value) {
  return std::make_shared<const ValueOf<T>>(std::move(value));
}

}  // namespace vesk::context
