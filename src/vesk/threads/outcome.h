// Outcomes: the result of a call kept for later, either the value it returned or the error it
// raised. Calling an outcome gives the value back or raises the error again (the same exception
// object, so its class and text are kept).
//
//   Outcome<int> o = get_result([] { return parse(text); });
//   if (o.exc_info()) ...;   // it failed
//   int v = o();              // the value, or the error raised here
//
// An Outcome is a value type; reading one from several threads is safe, changing it is not.
#pragma once

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

#include "vesk/threads/detail/wait.h"

namespace vesk::threads {

// What a successful call returned; Result<> (Result<void>) for a call without a value.
template <typename T = void>
struct Result {
  T value;
};
template <>
struct Result<void> {};
template <typename T>
Result(T) -> Result<T>;

// The error a call raised.
struct Failure {
  std::exception_ptr error;
};

template <typename T>
class Outcome {
 public:
  static_assert(!std::is_reference_v<T>, "outcomes hold values");
  Outcome(Result<T> result) : data_(std::in_place_index<0>, std::move(result.value)) {}
  Outcome(Failure failure) : data_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const { return data_.index() == 0; }
  // The captured error; null for a result.
  std::exception_ptr exc_info() const { return ok() ? nullptr : std::get<1>(data_); }

  // The value, or the captured error raised again.
  const T& operator()() const& {
    if (!ok()) std::rethrow_exception(std::get<1>(data_));
    return std::get<0>(data_);
  }
  T operator()() && {
    if (!ok()) std::rethrow_exception(std::get<1>(data_));
    return std::move(std::get<0>(data_));
  }

 private:
  std::variant<T, std::exception_ptr> data_;
};

template <>
class Outcome<void> {
 public:
  Outcome(Result<void>) {}
  Outcome(Failure failure) : error_(std::move(failure.error)) {}

  bool ok() const { return !error_; }
  std::exception_ptr exc_info() const { return error_; }
  void operator()() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
};

// The value type of calling `Fn` with `Args`: references become values.
template <typename Fn, typename... Args>
using CallValue = std::remove_cvref_t<std::invoke_result_t<Fn, Args...>>;

// Calls `fn` with `args` and captures what it returned or raised (any exception, also ones
// outside the vesk hierarchy).
template <typename Fn, typename... Args>
Outcome<CallValue<Fn, Args...>> get_result(Fn&& fn, Args&&... args) {
  using R = CallValue<Fn, Args...>;
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(std::forward<Fn>(fn), std::forward<Args>(args)...);
      return Result<>{};
    } else {
      return Result<R>{std::invoke(std::forward<Fn>(fn), std::forward<Args>(args)...)};
    }
  }
  VESK_PASS_FORCED_UNWIND
  catch (...) {
    return Failure{std::current_exception()};
  }
}

}  // namespace vesk::threads
