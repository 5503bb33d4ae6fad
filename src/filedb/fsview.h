// The file database seen as a read-only file system: a folder of the database becomes the root
// "/" of a file system whose folders and files are its records. The view lists and offers what
// the file-system model derives from paths (basename, parent, references); sizes, times,
// opening and deleting are not implemented (NotImplementedError).
//
// The view's items hold their database items, and so keep the file database alive. Safe for use
// from several threads as far as the database objects are (see api2.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filedb/api2.h"
#include "vesk/fs/base.h"

namespace filedb::fsview {

class FileDbFilesystem : public vesk::fs::FilesystemBase {
 public:
  static std::shared_ptr<FileDbFilesystem> create(DbFolderPtr dbfolder);
  // Use create(); public for make_shared.
  explicit FileDbFilesystem(DbFolderPtr dbfolder);

  vesk::fs::ItemPtr root() override;
  const DbFolderPtr& dbfolder() const { return dbfolder_; }
  std::string repr() const override;

 private:
  DbFolderPtr dbfolder_;
};

class FileDbFolder : public vesk::fs::FolderBase {
 public:
  FileDbFolder(const vesk::fs::FsPtr& fs, std::string path, DbFolderPtr dbfolder);

  // The records of the database folder as view items.
  std::vector<vesk::fs::ItemPtr> items() override;
  const DbFolderPtr& dbfolder() const { return dbfolder_; }

 protected:
  const char* class_name() const override { return "FileDbFolder"; }

 private:
  DbFolderPtr dbfolder_;
};

// A file record in the view.
class DbFile : public vesk::fs::FileBase {
 public:
  DbFile(const vesk::fs::FsPtr& fs, std::string path, DbFilePtr dbfile);
  const DbFilePtr& dbfile() const { return dbfile_; }

 protected:
  const char* class_name() const override { return "DbFile"; }

 private:
  DbFilePtr dbfile_;
};

}  // namespace filedb::fsview
