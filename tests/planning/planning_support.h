// Test stores for the transfer tests: a layer over an in-memory file system that can fail where a
// test says, count downloads itself and take uploads through write_from_stream, reporting their
// progress on the channels an upload to the bucket uses (tests only).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/memory_fs.h"
#include "vesk/errors.h"
#include "vesk/fs/fileref.h"
#include "vesk/fs/mw/proxy.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "vesk/report/report.h"

namespace planning_testing {

using testing_support::MemoryFs;

// Content whose reads first call a hook with the position (a hook may throw).
class HookedStream : public vesk::iterstreams::BytesStream {
 public:
  HookedStream(std::string data, std::function<void(std::int64_t)> hook)
      : BytesStream(std::move(data)), hook_(std::move(hook)) {}

 protected:
  size_t read_into(char* buf, size_t size) override {
    hook_(tell());
    return BytesStream::read_into(buf, size);
  }

 private:
  std::function<void(std::int64_t)> hook_;
};

class ScriptedFs : public vesk::fs::mw::ProxyFilesystem {
 public:
  // With `uploads`, the store has "write-from-stream".
  static std::shared_ptr<ScriptedFs> create(bool uploads = false) {
    return std::make_shared<ScriptedFs>(MemoryFs::create(), uploads);
  }
  ScriptedFs(std::shared_ptr<MemoryFs> memory, bool uploads)
      : ProxyFilesystem(memory), memory_(std::move(memory)) {
    if (uploads) mutable_caps().set("write-from-stream", true);
  }

  MemoryFs& memory() { return *memory_; }
  void add_file(const std::string& path, const std::string& content) {
    memory_->add_file(path, content);
  }
  std::string content(const std::string& path) {
    auto stream = lookup(path)->open_read();
    return stream->read();
  }

  // Opening these paths for reading runs the function (which throws).
  std::map<std::string, std::function<void()>> open_faults;
  // Removing these paths runs the function (which throws) instead.
  std::map<std::string, std::function<void()>> remove_faults;
  // Listing, reading the size of, or making a folder at these paths first runs the function.
  std::map<std::string, std::function<void()>> item_faults;
  void fault_at(const std::string& path) const {
    if (auto fault = item_faults.find(path); fault != item_faults.end()) fault->second();
  }
  // Each read of these paths first runs the hook with the position.
  std::map<std::string, std::function<void(std::int64_t)>> read_hooks;
  // Opening for reading counts the whole file into OpenOptions::progress, as the bucket view's
  // download does (it stores the file before the stream is returned).
  bool counts_downloads = false;

  // Uploads: the stored size grows by `upload_overhead` (an encoded upload), reports go out in
  // chunks of `upload_chunk` bytes, `upload_statuses` are reported on "status" first, and
  // `upload_fault` (when set) runs before anything is stored.
  std::int64_t upload_overhead = 0;
  std::int64_t upload_chunk = 1000;
  std::vector<std::string> upload_statuses;
  std::function<void()> upload_fault;

  vesk::fs::ItemPtr wrap_item(vesk::fs::ItemPtr inner) override;

  void write_from_stream(const std::string& path, vesk::iterstreams::Stream& stream) override {
    using vesk::report::Report;
    for (const std::string& text : upload_statuses) Report::emit("status", text);
    if (upload_fault) upload_fault();
    const std::string data = stream.read();
    const std::int64_t stored = static_cast<std::int64_t>(data.size()) + upload_overhead;
    Report::emit("file_copy.init", std::int64_t{0}, stored);
    for (std::int64_t sent = 0; sent < stored; sent += upload_chunk) {
      Report::emit("file_copy", std::min(upload_chunk, stored - sent));
    }
    memory_->add_file(path, data);
  }

 private:
  std::shared_ptr<MemoryFs> memory_;
};

class ScriptedItem : public vesk::fs::mw::ProxyItem {
 public:
  using ProxyItem::ProxyItem;

  vesk::fs::StreamPtr open_read(const vesk::fs::OpenOptions& options = {}) override {
    auto& owner = static_cast<ScriptedFs&>(*proxy_fs());
    if (auto fault = owner.open_faults.find(path()); fault != owner.open_faults.end()) {
      fault->second();
    }
    std::string data = inner()->open_read()->read();
    if (owner.counts_downloads && options.progress) {
      options.progress->set_total(static_cast<std::int64_t>(data.size()));
      options.progress->inc_done(static_cast<std::int64_t>(data.size()));
    }
    auto hook = owner.read_hooks.find(path());
    if (hook == owner.read_hooks.end()) {
      return std::make_unique<vesk::iterstreams::BytesStream>(std::move(data));
    }
    return std::make_unique<HookedStream>(std::move(data), hook->second);
  }

  std::vector<vesk::fs::ItemPtr> items() override {
    static_cast<ScriptedFs&>(*proxy_fs()).fault_at(path());
    return ProxyItem::items();
  }
  std::int64_t size() override {
    static_cast<ScriptedFs&>(*proxy_fs()).fault_at(path());
    return ProxyItem::size();
  }
  vesk::fs::ItemPtr create_folder(const std::string& name) override {
    static_cast<ScriptedFs&>(*proxy_fs()).fault_at(path() + name + "/");
    return ProxyItem::create_folder(name);
  }

  void remove() override {
    auto& owner = static_cast<ScriptedFs&>(*proxy_fs());
    if (auto fault = owner.remove_faults.find(path()); fault != owner.remove_faults.end()) {
      return fault->second();
    }
    ProxyItem::remove();
  }
};

inline vesk::fs::ItemPtr ScriptedFs::wrap_item(vesk::fs::ItemPtr inner) {
  if (!inner) return nullptr;
  return std::make_shared<ScriptedItem>(shared_from_this(), std::move(inner));
}

// `size` bytes of varied content.
inline std::string make_content(std::size_t size, char seed = 'a') {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i % 23);
  return data;
}

}  // namespace planning_testing
