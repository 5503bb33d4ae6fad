// An in-memory file system for tests of code that works on any file system: folders and files
// with content, case-sensitive names, and counters of the calls that reach the store (so tests
// can show that a cache answered instead). Safe for concurrent use, as a plan's workers use a
// store (read the counters once the work is done).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vesk/errors.h"
#include "vesk/fs/base.h"
#include "vesk/iterstreams/bytes_stream.h"

namespace testing_support {

// Keeps a tree of shared nodes and hands out items that point into it. root() wraps the top node,
// and items wrap the child nodes they list or create, so changes made through one item show in
// others that hold the same node. Written data gathers in a stream and reaches the node on close.
// One mutex guards the tree and the counters; it isn't recursive, so child_item() and unlink() run
// with it already held and must not take it. Instances have to be owned by a shared_ptr, as
// create() makes them, because make_item() calls shared_from_this().
class MemoryFs : public vesk::fs::FilesystemBase {
 public:
  // A default node is a folder; code that makes a file clears the flag before the node enters the
  // tree. Shared ownership lets an item or an open stream go on using a node that was deleted or
  // replaced.
  struct Node {
    bool folder = true;
    std::string content;
    std::map<std::string, std::shared_ptr<Node>> children;
  };

  static std::shared_ptr<MemoryFs> create() { return std::make_shared<MemoryFs>(); }

  vesk::fs::ItemPtr root() override { return make_item("/", root_); }
  std::string repr() const override { return "<MemoryFs>"; }
  const vesk::caps::Capabilities& caps() const override { return caps_; }

  // Adds a file (and missing folders) at an absolute file path.
  void add_file(const std::string& path, const std::string& content) {
    std::lock_guard lock(mutex);
    auto node = root_;
    // Skips the leading '/'. For "/a/b.txt" the loop takes "a" (start 1, pos 2); then start is 3,
    // no '/' is left, and "b.txt" names the file.
    size_t start = 1;
    for (size_t pos; (pos = path.find('/', start)) != std::string::npos; start = pos + 1) {
      auto& next = node->children[path.substr(start, pos - start)];
      if (!next) next = std::make_shared<Node>();
      node = next;
    }
    auto file = std::make_shared<Node>();
    file->folder = false;
    file->content = content;
    node->children[path.substr(start)] = file;
  }

  int listings = 0;
  // Goes up on each create_folder() call, even for a name that exists; folders made by add_file()
  // don't count.
  int folders_created = 0;
  std::mutex mutex;  // guards the nodes and the counters

  vesk::fs::ItemPtr make_item(const std::string& path, const std::shared_ptr<Node>& node);

 private:
  std::shared_ptr<Node> root_ = std::make_shared<Node>();
  vesk::caps::Capabilities caps_;
};

// Items hold the file system weakly and use mfs_.lock() unchecked, so a shared_ptr to it must stay
// alive while they are in use.
class MemoryItem : public vesk::fs::ItemBase {
 public:
  MemoryItem(const std::shared_ptr<MemoryFs>& fs, std::string path,
             std::shared_ptr<MemoryFs::Node> node, std::weak_ptr<MemoryFs::Node> parent)
      : ItemBase(fs, std::move(path)),
        mfs_(fs),
        node_(std::move(node)),
        parent_(std::move(parent)) {}

  bool is_folder() const override { return node_->folder; }
  std::int64_t size() override {
    std::lock_guard lock(mfs_.lock()->mutex);
    return static_cast<std::int64_t>(node_->content.size());
  }

  std::vector<vesk::fs::ItemPtr> items() override {
    if (!is_folder()) not_implemented();
    auto fs = mfs_.lock();
    std::lock_guard lock(fs->mutex);
    ++fs->listings;
    std::vector<vesk::fs::ItemPtr> out;
    for (const auto& [name, node] : node_->children) out.push_back(child_item(name, node));
    return out;
  }

  vesk::fs::ItemPtr create_folder(const std::string& name) override {
    auto fs = mfs_.lock();
    std::lock_guard lock(fs->mutex);
    ++fs->folders_created;
    auto& node = node_->children[name];
    if (!node) node = std::make_shared<MemoryFs::Node>();
    return child_item(name, node);
  }

  vesk::fs::StreamPtr open_read(const vesk::fs::OpenOptions& = {}) override {
    std::lock_guard lock(mfs_.lock()->mutex);
    return std::make_unique<vesk::iterstreams::BytesStream>(node_->content);
  }

  vesk::fs::StreamPtr open_create(const std::string& name,
                                  const vesk::fs::OpenOptions& = {}) override {
    auto fs = mfs_.lock();
    auto node = std::make_shared<MemoryFs::Node>();
    node->folder = false;
    std::lock_guard lock(fs->mutex);
    // The empty file is visible at once and replaces an entry of that name; its content arrives
    // when the stream closes.
    node_->children[name] = node;
    return std::make_unique<WriteBack>(fs, node);
  }

  vesk::fs::StreamPtr open_write(const vesk::fs::OpenOptions& = {}) override {
    // The stream isn't given the old content, so closing it replaces the whole file.
    return std::make_unique<WriteBack>(mfs_.lock(), node_);
  }

  void delete_empty() override {
    std::lock_guard lock(mfs_.lock()->mutex);
    if (!node_->children.empty()) throw vesk::IOError("Folder is not empty: " + path());
    unlink();
  }

  void remove() override {
    // Folders leave before the lock is taken: items() and delete_empty() lock the mutex themselves
    // and would deadlock if called with it held.
    if (is_folder()) return ItemBase::remove();
    std::lock_guard lock(mfs_.lock()->mutex);
    unlink();
  }

 private:
  // Stores what was written when closed.
  class WriteBack : public vesk::iterstreams::BytesStream {
   public:
    WriteBack(std::shared_ptr<MemoryFs> fs, std::shared_ptr<MemoryFs::Node> node)
        : fs_(std::move(fs)), node_(std::move(node)) {}
    void close() override {
      // Keeps a second close, such as the destructor's after an explicit one, from storing again.
      if (!closed()) {
        std::lock_guard lock(fs_->mutex);
        node_->content = contents();
      }
      BytesStream::close();
    }
    ~WriteBack() override { close(); }

   private:
    std::shared_ptr<MemoryFs> fs_;
    std::shared_ptr<MemoryFs::Node> node_;
  };

  vesk::fs::ItemPtr child_item(const std::string& name,
                               const std::shared_ptr<MemoryFs::Node>& node) {
    // Folder paths end in '/', so names can be appended directly: "/" gives "/a/", and that gives
    // "/a/b.txt".
    std::string child_path = path() + name + (node->folder ? "/" : "");
    return std::make_shared<MemoryItem>(mfs_.lock(), child_path, node, node_);
  }

  void unlink() {
    auto parent = parent_.lock();
    if (!parent) throw vesk::IOError("Can't delete the root");
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
      // Compares nodes, not names: if the name now belongs to a newer node, that one stays and
      // nothing is erased.
      if (it->second == node_) {
        parent->children.erase(it);
        return;
      }
    }
  }

  std::weak_ptr<MemoryFs> mfs_;
  std::shared_ptr<MemoryFs::Node> node_;
  std::weak_ptr<MemoryFs::Node> parent_;
};

inline vesk::fs::ItemPtr MemoryFs::make_item(const std::string& path,
                                             const std::shared_ptr<Node>& node) {
  // The empty parent makes unlink() throw for items built here, root() included.
  return std::make_shared<MemoryItem>(std::static_pointer_cast<MemoryFs>(shared_from_this()), path,
                                      node, std::weak_ptr<Node>());
}

}  // namespace testing_support
