// The listing cache: a proxy that remembers each folder's children once listed.
//
// A folder lists its inner folder on first use and keeps a map of child names to wrappers; name
// lookups go through that map (exactly, case-sensitive). refresh() re-lists one level, keeping the
// wrappers (and so the deeper caches) of child folders that are still there. Creating a folder
// through the cache adds it with an empty map, so it is never listed; creating a file discards
// the folder's map; deleting an item takes its name out of its parent's map. Files written through
// write_from_stream are not seen until the folder is refreshed or its map discarded.
//
// The cached tree lives as long as the middleware. Maps are guarded by a per-folder lock that is
// never held while the inner store is asked, so the transfer thread and the GUI thread may use
// the same cache.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vesk/fs/mw/proxy.h"

namespace vesk::fs::mw {

class CachedItem;

class CachingMiddleware : public ProxyFilesystem {
 public:
  // Builds the middleware and its root wrapper.
  static std::shared_ptr<CachingMiddleware> create(FsPtr inner);

  ItemPtr root() override;
  ItemPtr wrap_item(ItemPtr inner) override;

  // Use create(); public for make_shared.
  explicit CachingMiddleware(FsPtr inner);

 protected:
  const char* class_name() const override { return "CachingMiddleware"; }

 private:
  std::shared_ptr<CachedItem> root_;
};

class CachedItem : public ProxyItem {
 public:
  CachedItem(const FsPtr& fs, ItemPtr inner);

  std::vector<ItemPtr> items() override;
  ItemPtr child(const std::string& name) override;
  ItemPtr parent() override;
  void refresh() override;
  ItemPtr create_folder(const std::string& name) override;
  StreamPtr open_create(const std::string& name, const OpenOptions& options = {}) override;
  void remove() override;
  void delete_empty() override;

  // Whether this folder's children are cached now.
  bool cached() const;
  // Takes a name out of the map (no-op without a map).
  void forget_child(const std::string& name);

 protected:
  const char* class_name() const override { return "CachedItem"; }

 private:
  using Map = std::map<std::string, std::shared_ptr<CachedItem>>;
  std::shared_ptr<const Map> populate();
  void set_empty_map();
  void forget_in_parent();

  mutable std::mutex mutex_;
  std::shared_ptr<const Map> map_;  // null: never listed, or discarded
};

}  // namespace vesk::fs::mw
