// The hashing layer: a file system over the backup target's store that keeps the target's file
// database in step with it.
//  - write_from_stream() uploads a file and then records its size and legacy hash;
//  - removing a file through the layer removes its record;
//  - listing a folder reconciles its records with what the store holds: records of items that
//    are gone are deleted, items without a record get one (size -1, no hash).
//
// Paths, separator and normalisation are the inner file system's; the capabilities are the inner
// ones plus "middleware" and "write-from-stream". Size, time, kind, open_read, open_create (its
// files get no record) and refresh are the inner item's. Content is written through
// write_from_stream only: open_write and open_append would change content behind the record's
// back, so they are not implemented.
//
// The layer takes no lock of its own: database changes go through the file-database objects,
// which are safe for concurrent use (api2.h). Items keep their file database alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filedb/api2.h"
#include "filedb/file_stat.h"
#include "vesk/fs/mw/proxy.h"

namespace filedb {

class HashingMiddleware : public vesk::fs::mw::ProxyFilesystemBase {
 public:
  // `filedb` is the target's top-level folder in the file database.
  static std::shared_ptr<HashingMiddleware> create(vesk::fs::FsPtr fs, DbFolderPtr filedb);
  // Use create(); public for make_shared.
  HashingMiddleware(vesk::fs::FsPtr fs, DbFolderPtr filedb);

  std::string path_to_root() const override { return inner()->path_to_root(); }
  std::string sep() const override { return inner()->sep(); }
  std::string normpath(const std::string& path) const override { return inner()->normpath(path); }
  const vesk::caps::Capabilities& caps() const override { return caps_; }

  // The inner root paired with the target's folder record.
  vesk::fs::ItemPtr root() override;
  const DbFolderPtr& filedb() const { return filedb_; }

  // Uploads the stream as the file at `path`, then records its size and legacy hash (making the
  // folder records on the way). A stream that can't seek is first copied into a temporary store
  // (and closed). Upload errors propagate and leave the database untouched.
  // A stream over a local file also leaves what the file looked like (file_stat.h) with the
  // record: its identity, taken from the open file before anything is read, and the SHA-256 of
  // the bytes the upload read, hashed as the upload reads them (no read of its own). When the
  // upload did not read the content once through, in order, no identity is kept.
  void write_from_stream(const std::string& path, vesk::iterstreams::Stream& stream) override;

  // Records `size` and `hash` for the stored file at `path` (a file path), making the folder
  // records on the way: the fix for a file the store holds without a record. `stat` is what the
  // local file they were taken from looked like, when known.
  void record_file(const std::string& path, std::int64_t size, const std::string& hash,
                   std::optional<FileStat> stat = std::nullopt);

  // What listings changed in the records so far: records made for stored items that had none,
  // and records of items the store no longer holds, removed. Safe to read from any thread.
  struct Reconciled {
    std::int64_t added = 0;
    std::int64_t removed = 0;
  };
  Reconciled reconciled() const { return {added_.load(), removed_.load()}; }

 protected:
  const char* class_name() const override { return "HashingMiddleware"; }

 private:
  void upload(const std::string& path, vesk::iterstreams::Stream& stream);
  void record(const std::vector<std::string>& segments, std::int64_t size, const std::string& hash,
              std::optional<FileStat> stat);

  friend class HashingItem;

  DbFolderPtr filedb_;
  vesk::caps::Capabilities caps_;
  std::atomic<std::int64_t> added_{0};
  std::atomic<std::int64_t> removed_{0};
};

// An inner item paired with its record (a DbFolder for a folder, a DbFile for a file).
class HashingItem : public vesk::fs::mw::ProxyItemBase {
 public:
  HashingItem(const vesk::fs::FsPtr& fs, vesk::fs::ItemPtr item, DbItemPtr dbitem);

  const DbItemPtr& dbitem() const { return dbitem_; }

  // The inner parent with the parent record; null at the root.
  vesk::fs::ItemPtr parent() override;
  // The inner listing, complete, after reconciling the records with it.
  std::vector<vesk::fs::ItemPtr> items() override;
  // The inner lookup, paired with its record.
  vesk::fs::ItemPtr child(const std::string& name) override;
  // The inner folder and a new folder record (ValueError "Subitem already exists" when the
  // record exists already).
  vesk::fs::ItemPtr create_folder(const std::string& name) override;
  vesk::fs::StreamPtr open_write(const vesk::fs::OpenOptions& options = {}) override;
  vesk::fs::StreamPtr open_append(const vesk::fs::OpenOptions& options = {}) override;
  // Files: the inner file, then the record. Folders: each child, then delete_empty().
  void remove() override;
  // Removes the inner folder; then the record, which must have no children left: otherwise
  // RuntimeError "filedb folder not empty" (the store's folder is gone already, the record stays).
  void delete_empty() override;

 protected:
  const char* class_name() const override { return "HashingItem"; }

 private:
  DbFolderPtr db_folder() const;
  std::shared_ptr<HashingMiddleware> middleware() const;
  vesk::fs::ItemPtr wrap_child(vesk::fs::ItemPtr child, DbFolder& records);

  DbItemPtr dbitem_;
};

}  // namespace filedb
