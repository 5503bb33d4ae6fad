// Services: types whose current instance is found in the caller's context state.
//
//   class Report : public Service<Report> { public: static constexpr const char* kServiceName = "Report"; ... };
//   class UiDialogs : public ServiceStub<UiDialogs> { ... };       // no default instance
//   class ConsoleDialogs : public UiDialogs { ... };               // an implementation
//   UiDialogs::activate<ConsoleDialogs>();                          // under UiDialogs' key
//   auto dialogs = UiDialogs::get();                                // the current instance
//
// A Service has a default instance, made with no arguments when a lookup reaches the root (once
// per chain, see State). A ServiceStub has none: a lookup that reaches the root raises
// RuntimeError "%s service doesn't have a default instance". Every instance, default ones too, is
// constructed inside NoState so that a constructor can't read context.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "vesk/context/state.h"
#include "vesk/errors.h"

namespace vesk::context {

namespace detail {

template <typename Svc, bool kHasDefault>
class ServiceKey final : public KeyBase {
 public:
  std::string repr() const override { return format("<service %s>", Svc::kServiceName); }
  ValuePtr make_default() const override {
    if constexpr (kHasDefault && std::is_default_constructible_v<Svc>) {
      std::shared_ptr<Svc> instance;
      {
        NoState no_state;
        instance = std::make_shared<Svc>();
      }
      return make_value(std::move(instance));
    } else {
      throw RuntimeError(format("%s service doesn't have a default instance", Svc::kServiceName));
    }
  }
};

template <typename Svc, bool kHasDefault>
class ServiceBase {
 public:
  virtual ~ServiceBase() = default;

  static const KeyBase& key() {
    static const ServiceKey<Svc, kHasDefault> key;
    return key;
  }

  // The instance in `state` (found along its chain).
  static std::shared_ptr<Svc> get_in(State& state) {
    ValuePtr value = state.lookup(key());
    auto* typed = dynamic_cast<const ValueOf<std::shared_ptr<Svc>>*>(value.get());
    if (!typed) throw TypeError(format("%s service holds a value of another type", Svc::kServiceName));
    return typed->get();
  }

  // The instance current for the calling thread.
  static std::shared_ptr<Svc> get() { return get_in(*State::get()); }

  // Creates an instance of `Impl` (Svc or a type derived from it) and sets it in `state`.
  template <typename Impl = Svc, typename... Args>
  static std::shared_ptr<Impl> activate_in(State& state, Args&&... args) {
    static_assert(std::is_base_of_v<Svc, Impl>, "an implementation derives from its service");
    std::shared_ptr<Impl> instance;
    {
      NoState no_state;
      instance = std::make_shared<Impl>(std::forward<Args>(args)...);
    }
    state.set(key(), make_value(std::shared_ptr<Svc>(instance)));
    return instance;
  }

  // Creates an instance and sets it in the calling thread's current state.
  template <typename Impl = Svc, typename... Args>
  static std::shared_ptr<Impl> activate(Args&&... args) {
    return activate_in<Impl>(*State::get(), std::forward<Args>(args)...);
  }

  // For its lifetime: a child of the current state is entered with a fresh instance active.
  template <typename Impl = Svc>
  class Scoped {
   public:
    template <typename... Args>
    explicit Scoped(Args&&... args)
        : scope_(State::get()->child()),
          instance_(activate_in<Impl>(*scope_.state(), std::forward<Args>(args)...)) {}
    const std::shared_ptr<Impl>& instance() const { return instance_; }
    Impl* operator->() const { return instance_.get(); }

   private:
    StateScope scope_;
    std::shared_ptr<Impl> instance_;
  };
};

}  // namespace detail

template <typename Svc>
using Service = detail::ServiceBase<Svc, true>;

template <typename Svc>
using ServiceStub = detail::ServiceBase<Svc, false>;

}  // namespace vesk::context
