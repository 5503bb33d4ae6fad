/*
 * Keeps each listed folder's children as a map that is not changed once published. Readers take a
 * shared pointer to it under the lock and then use it unlocked; a change builds a new map and
 * swaps the pointer. items() and child() both go through populate(), which calls refresh() when
 * there is no map, and deletions reach the parent's map through forget_in_parent().
 */
#include "vesk/fs/mw/cache.h"

#include "vesk/errors.h"
#include "vesk/fs/fileref.h"

namespace vesk::fs::mw {

std::shared_ptr<CachingMiddleware> CachingMiddleware::create(FsPtr inner) {
  auto fs = std::make_shared<CachingMiddleware>(std::move(inner));
  // The root item needs a shared pointer to the middleware, which doesn't exist yet inside the
  // constructor.
  fs->root_ = std::make_shared<CachedItem>(fs, fs->inner()->root());
  return fs;
}

CachingMiddleware::CachingMiddleware(FsPtr inner) : ProxyFilesystem(std::move(inner)) {
  mutable_caps().set("cached", true);
}

ItemPtr CachingMiddleware::root() { return root_; }

ItemPtr CachingMiddleware::wrap_item(ItemPtr inner) {
  if (!inner) return nullptr;
  return std::make_shared<CachedItem>(shared_from_this(), std::move(inner));
}

CachedItem::CachedItem(const FsPtr& fs, ItemPtr inner) : ProxyItem(fs, std::move(inner)) {}

bool CachedItem::cached() const {
  std::lock_guard lock(mutex_);
  return map_ != nullptr;
}

std::shared_ptr<const CachedItem::Map> CachedItem::populate() {
  {
    std::lock_guard lock(mutex_);
    if (map_) return map_;
  }
  // Called with the lock released, since refresh() takes the same non-recursive mutex.
  refresh();
  std::lock_guard lock(mutex_);
  return map_ ? map_ : std::make_shared<const Map>();
}

std::vector<ItemPtr> CachedItem::items() {
  if (is_file()) not_implemented();
  auto map = populate();
  std::vector<ItemPtr> out;
  out.reserve(map->size());
  for (const auto& [name, item] : *map) out.push_back(item);
  return out;
}

ItemPtr CachedItem::child(const std::string& name) {
  if (is_file()) not_implemented();
  auto map = populate();
  auto it = map->find(name);
  if (it == map->end()) throw NotFoundError(name);
  return it->second;
}

ItemPtr CachedItem::parent() {
  auto up = fileref(*this).upref();
  if (!up) return nullptr;
  // Looked up by path instead of wrapping inner()->parent(): a new wrapper would have a map of its
  // own, and forget_child() on it would leave the cached tree unchanged.
  return fs()->lookup(up->path());
}

void CachedItem::refresh() {
  inner()->refresh();
  if (is_file()) return;
  std::vector<ItemPtr> listing = inner()->items();  // the store is asked without the lock
  std::shared_ptr<const Map> old;
  {
    std::lock_guard lock(mutex_);
    old = map_;
  }
  auto fresh = std::make_shared<Map>();
  FsPtr owner = fs();
  for (ItemPtr& item : listing) {
    std::string name = item->basename();
    // With a folder "a" and a file "b" cached, a listing of "a" and "c" keeps the wrapper of "a"
    // with its map, drops "b" and wraps "c". Both sides must be folders, so a file replaced by a
    // folder gets a new wrapper.
    if (item->is_folder() && old) {
      auto it = old->find(name);
      if (it != old->end() && it->second->is_folder()) {
        (*fresh)[name] = it->second;
        continue;
      }
    }
    (*fresh)[name] = std::make_shared<CachedItem>(owner, std::move(item));
  }
  std::lock_guard lock(mutex_);
  map_ = std::move(fresh);
}

void CachedItem::set_empty_map() {
  std::lock_guard lock(mutex_);
  map_ = std::make_shared<const Map>();
}

ItemPtr CachedItem::create_folder(const std::string& name) {
  auto created = std::make_shared<CachedItem>(fs(), inner()->create_folder(name));
  created->set_empty_map();  // a new folder is known to be empty
  std::lock_guard lock(mutex_);
  // Without a map nothing is added, because a map holding just the new folder would pass for a
  // complete listing.
  if (map_) {
    auto copy = std::make_shared<Map>(*map_);
    (*copy)[created->basename()] = created;
    map_ = std::move(copy);
  }
  return created;
}

StreamPtr CachedItem::open_create(const std::string& name, const OpenOptions& options) {
  {
    std::lock_guard lock(mutex_);
    map_.reset();
  }
  return inner()->open_create(name, options);
}

void CachedItem::forget_child(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!map_ || map_->find(name) == map_->end()) return;
  auto copy = std::make_shared<Map>(*map_);
  copy->erase(name);
  map_ = std::move(copy);
}

void CachedItem::forget_in_parent() {
  ItemPtr up = parent();
  if (auto* cached_parent = dynamic_cast<CachedItem*>(up.get())) cached_parent->forget_child(basename());
}

void CachedItem::remove() {
  if (is_file()) {
    inner()->remove();
    forget_in_parent();
    return;
  }
  // items() returns its own vector, so the loop is undisturbed when each child's removal swaps
  // this folder's map.
  for (const ItemPtr& item : items()) item->remove();
  delete_empty();
}

void CachedItem::delete_empty() {
  inner()->delete_empty();
  forget_in_parent();
}

}  // namespace vesk::fs::mw
