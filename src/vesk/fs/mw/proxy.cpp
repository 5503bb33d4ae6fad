/*
 * Forwards calls to an inner file system and wraps the items that come back, so that callers stay
 * inside the proxy layer. ProxyItem gets its wrappers from the file system's virtual wrap_item(),
 * which lets a subclass choose the item type in one place.
 */
#include "vesk/fs/mw/proxy.h"

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::fs::mw {

ProxyFilesystemBase::ProxyFilesystemBase(FsPtr inner) : inner_(std::move(inner)) {
  if (!inner_) throw ValueError("A proxy needs an inner file system");
  caps_ = inner_->caps().copy();
  caps_.set("middleware", true);
}

void ProxyFilesystemBase::write_from_stream(const std::string& path, iterstreams::Stream& stream) {
  inner_->write_from_stream(path, stream);
}

std::string ProxyFilesystemBase::repr() const { return format("%s(%s)", class_name(), inner_->repr()); }

// caps_ reads the member inner_, which must stay declared before it. The inner item must not be
// null; wrap_item() filters that case out.
ProxyItemBase::ProxyItemBase(const FsPtr& fs, ItemPtr inner)
    : ItemBase(fs), inner_(std::move(inner)), caps_(inner_->caps().copy()) {}

void ProxyItemBase::remove() {
  if (is_file()) {
    inner_->remove();
    return;
  }
  // Calling inner_->remove() on a folder would bypass the wrappers' own remove() and
  // delete_empty().
  ItemBase::remove();  // each (wrapped) child, then delete_empty
}

std::string ProxyItemBase::repr() const { return format("%s(%s)", class_name(), inner_->repr()); }

ItemPtr ProxyFilesystem::wrap_item(ItemPtr inner) {
  if (!inner) return nullptr;
  return std::make_shared<ProxyItem>(shared_from_this(), std::move(inner));
}

std::shared_ptr<ProxyFilesystem> ProxyItem::proxy_fs() const {
  // The cast is unchecked: a ProxyItem must be created with a ProxyFilesystem as its file system.
  return std::static_pointer_cast<ProxyFilesystem>(fs());
}

ItemPtr ProxyItem::parent() { return proxy_fs()->wrap_item(inner()->parent()); }

std::vector<ItemPtr> ProxyItem::items() {
  auto owner = proxy_fs();
  std::vector<ItemPtr> out;
  for (ItemPtr& item : inner()->items()) out.push_back(owner->wrap_item(std::move(item)));
  return out;
}

ItemPtr ProxyItem::child(const std::string& name) { return proxy_fs()->wrap_item(inner()->child(name)); }

ItemPtr ProxyItem::create_folder(const std::string& name) {
  return proxy_fs()->wrap_item(inner()->create_folder(name));
}

}  // namespace vesk::fs::mw
