// Add-ons: per-object companions, one per add-on type and key, created on first request and
// living as long as their subject. A subject derives from AddOnHost, which owns its add-ons, so
// an add-on disappears with its subject.
//
//   auto& meta = AddOn<Listing>::of(folder, "by-name");   // created on first use
//
// AddOnHost is safe for concurrent use; the add-on objects themselves are not synchronised.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>

namespace vesk::addons {

class AddOnHost {
 public:
  AddOnHost() = default;
  AddOnHost(const AddOnHost&) = delete;
  AddOnHost& operator=(const AddOnHost&) = delete;

 private:
  template <typename T>
  friend class AddOn;
  using Key = std::pair<std::type_index, std::string>;
  mutable std::mutex addons_mutex_;
  std::map<Key, std::shared_ptr<void>> addons_;
};

template <typename T>
class AddOn {
 public:
  // The add-on of type T with `key` attached to the subject, created (from the subject) when
  // missing. T is constructed as T(subject).
  template <typename Subject>
  static std::shared_ptr<T> of(Subject& subject, const std::string& key = {}) {
    AddOnHost& host = subject;
    std::lock_guard lock(host.addons_mutex_);
    auto& slot = host.addons_[{typeid(T), key}];
    if (!slot) slot = std::make_shared<T>(subject);
    return std::static_pointer_cast<T>(slot);
  }

  static bool exists_for(const AddOnHost& host, const std::string& key = {}) {
    std::lock_guard lock(host.addons_mutex_);
    return host.addons_.count({typeid(T), key}) != 0;
  }

  static void delete_from(AddOnHost& host, const std::string& key = {}) {
    std::lock_guard lock(host.addons_mutex_);
    host.addons_.erase({typeid(T), key});
  }
};

}  // namespace vesk::addons
