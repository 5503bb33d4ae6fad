// Settings: keys with an optional default, read and written in the calling thread's current
// state. A lookup that reaches the root answers the default, or raises RuntimeError
// "This Setting has no default".
#pragma once

#include <optional>
#include <string>

#include "vesk/context/state.h"
#include "vesk/errors.h"

namespace vesk::context {

template <typename T>
class Setting : public KeyBase {
 public:
  explicit Setting(std::string name) : name_(std::move(name)) {}
  Setting(std::string name, T default_value)
      : name_(std::move(name)), default_(std::move(default_value)) {}
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

  // The value in the calling thread's current state.
  T get() const { return get_in(*State::get()); }
  // Sets the value in the current state (the rules of State::set apply).
  void set(T value) const { State::get()->set(*this, make_value(std::move(value))); }

  T get_in(State& state) const {
    ValuePtr value = state.lookup(*this);
    auto* typed = dynamic_cast<const ValueOf<T>*>(value.get());
    if (!typed) throw TypeError(format("Setting %s holds a value of another type", name_));
    return typed->get();
  }

  const std::string& name() const { return name_; }
  std::string repr() const override { return format("<Setting %s>", name_); }
  ValuePtr make_default() const override {
    if (!default_) throw RuntimeError("This Setting has no default");
    return make_value(*default_);
  }

 private:
  std::string name_;
  std::optional<T> default_;
};

}  // namespace vesk::context
