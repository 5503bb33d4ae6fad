/*
 * Presents database records as file-system items by wrapping them on demand. root() wraps the
 * folder given to create(), and each items() call asks that folder for its records and wraps them
 * anew. Nothing is cached here, so two listings return different item objects over the records.
 */
#include "filedb/fsview.h"

#include "vesk/errors.h"
#include "vesk/format.h"

namespace filedb::fsview {

std::shared_ptr<FileDbFilesystem> FileDbFilesystem::create(DbFolderPtr dbfolder) {
  return std::make_shared<FileDbFilesystem>(std::move(dbfolder));
}

FileDbFilesystem::FileDbFilesystem(DbFolderPtr dbfolder) : dbfolder_(std::move(dbfolder)) {
  if (!dbfolder_) throw vesk::ValueError("The file database view needs a folder");
}

vesk::fs::ItemPtr FileDbFilesystem::root() {
  // shared_from_this() needs the view to be owned by a shared_ptr, which create() sees to.
  return std::make_shared<FileDbFolder>(shared_from_this(), path_to_root(), dbfolder_);
}

std::string FileDbFilesystem::repr() const {
  return vesk::format("<FileDbFilesystem(%s)>", dbfolder_->str());
}

FileDbFolder::FileDbFolder(const vesk::fs::FsPtr& fs, std::string path, DbFolderPtr dbfolder)
    : FolderBase(fs, std::move(path)), dbfolder_(std::move(dbfolder)) {}

std::vector<vesk::fs::ItemPtr> FileDbFolder::items() {
  vesk::fs::FsPtr owner = fs();
  std::vector<vesk::fs::ItemPtr> out;
  for (const DbItemPtr& item : dbfolder_->items()) {
    if (item->is_folder()) {
      // A folder's path ends with the separator, so a child's name can simply be appended: "/"
      // gives "/a/", then "/a/b".
      out.push_back(std::make_shared<FileDbFolder>(owner, path() + item->name() + owner->sep(),
                                                   std::static_pointer_cast<DbFolder>(item)));
    } else {
      out.push_back(std::make_shared<DbFile>(owner, path() + item->name(),
                                             std::static_pointer_cast<filedb::DbFile>(item)));
    }
  }
  return out;
}

DbFile::DbFile(const vesk::fs::FsPtr& fs, std::string path, DbFilePtr dbfile)
    : FileBase(fs, std::move(path)), dbfile_(std::move(dbfile)) {}

}  // namespace filedb::fsview
