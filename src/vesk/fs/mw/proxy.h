// Proxy layers: a file system that wraps another one and adds behaviour (hashing, caching),
// forwarding everything it doesn't change to the inner file system and its items.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vesk/fs/base.h"

namespace vesk::fs::mw {

// Wraps an inner file system: forwards write_from_stream and reports the inner capability set
// plus "middleware". Its root is up to the subclass.
class ProxyFilesystemBase : public FilesystemBase {
 public:
  explicit ProxyFilesystemBase(FsPtr inner);
  const FsPtr& inner() const { return inner_; }

  void write_from_stream(const std::string& path, iterstreams::Stream& stream) override;
  const caps::Capabilities& caps() const override { return caps_; }
  std::string repr() const override;

 protected:
  virtual const char* class_name() const { return "ProxyFilesystemBase"; }
  // For subclasses that add their own features at construction.
  caps::Capabilities& mutable_caps() { return caps_; }

 private:
  FsPtr inner_;
  caps::Capabilities caps_;
};

// An item of a proxy file system around an inner item: forwards size, modified, the kind, the
// open operations, open_create, delete_empty, refresh and (for files) remove. Listing, lookup by
// name and create_folder are up to the subclass.
class ProxyItemBase : public ItemBase {
 public:
  ProxyItemBase(const FsPtr& fs, ItemPtr inner);
  const ItemPtr& inner() const { return inner_; }

  const std::string& path() const override { return inner_->path(); }
  bool is_folder() const override { return inner_->is_folder(); }
  std::int64_t size() override { return inner_->size(); }
  tz::DateTime modified() override { return inner_->modified(); }
  StreamPtr open_read(const OpenOptions& o = {}) override { return inner_->open_read(o); }
  StreamPtr open_write(const OpenOptions& o = {}) override { return inner_->open_write(o); }
  StreamPtr open_append(const OpenOptions& o = {}) override { return inner_->open_append(o); }
  StreamPtr open_create(const std::string& name, const OpenOptions& o = {}) override {
    return inner_->open_create(name, o);
  }
  void delete_empty() override { inner_->delete_empty(); }
  void refresh() override { inner_->refresh(); }
  void remove() override;
  std::vector<ItemPtr> items() override { not_implemented(); }
  ItemPtr child(const std::string&) override { not_implemented(); }
  ItemPtr create_folder(const std::string&) override { not_implemented(); }

  const caps::Capabilities& caps() const override { return caps_; }
  std::string repr() const override;

 protected:
  const char* class_name() const override { return "ProxyItemBase"; }

 private:
  ItemPtr inner_;
  caps::Capabilities caps_;
};

// A proxy whose items wrap the inner items one to one (wrap_item); separator, root path and
// normalisation are the inner file system's.
class ProxyFilesystem : public ProxyFilesystemBase {
 public:
  using ProxyFilesystemBase::ProxyFilesystemBase;
  std::string path_to_root() const override { return inner()->path_to_root(); }
  std::string sep() const override { return inner()->sep(); }
  std::string normpath(const std::string& path) const override { return inner()->normpath(path); }
  ItemPtr root() override { return wrap_item(inner()->root()); }
  // Wraps an inner item (null stays null).
  virtual ItemPtr wrap_item(ItemPtr inner);

 protected:
  const char* class_name() const override { return "ProxyFilesystem"; }
};

// The generic wrapped item: children, parent and new folders are wrapped again.
class ProxyItem : public ProxyItemBase {
 public:
  using ProxyItemBase::ProxyItemBase;
  ItemPtr parent() override;
  std::vector<ItemPtr> items() override;
  ItemPtr child(const std::string& name) override;
  ItemPtr create_folder(const std::string& name) override;

 protected:
  std::shared_ptr<ProxyFilesystem> proxy_fs() const;
  const char* class_name() const override { return "ProxyItem"; }
};

}  // namespace vesk::fs::mw
