/*
 * Checks that a file-system view over a database folder lists, looks up and links items from the
 * records, and that reading or changing anything through it throws.
 */
#include "filedb/fsview.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "filedb_test_support.h"
#include "vesk/errors.h"

namespace filedb::testing {
namespace {

using FsviewTest = DbFileFixture;

// Sorted, so the expected lists don't depend on the order in which items() returns the records.
std::vector<std::string> paths(const std::vector<vesk::fs::ItemPtr>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item->path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FsviewTest, ListsTheRecordsAsAReadOnlyFileSystem) {
  DbFolderPtr target = get_filedb(engine(), "S3:t");
  target->mkdir("a")->create_file("inner.txt");
  DbFilePtr g = target->create_file("g");
  // The view's root is the target folder itself, so the record /S3:t/g appears as /g.
  auto view = fsview::FileDbFilesystem::create(target);

  vesk::fs::ItemPtr root = view->root();
  EXPECT_EQ(root->path(), "/");
  EXPECT_EQ(paths(root->items()), (std::vector<std::string>{"/a/", "/g"}));
  EXPECT_EQ(paths(view->lookup("/a/")->items()), std::vector<std::string>{"/a/inner.txt"});

  vesk::fs::ItemPtr file = view->lookup("/g");
  EXPECT_TRUE(file->is_file());
  // Compares pointers: the view must hand back the very record created above, not an equal copy.
  // The cast is unchecked and relies on lookup() giving a file item here.
  EXPECT_EQ(std::static_pointer_cast<fsview::DbFile>(file)->dbfile(), g);
  EXPECT_EQ(file->basename(), "g");
  EXPECT_EQ(file->parent()->path(), "/");
  EXPECT_EQ(file->repr(), "<DbFile(<FileDbFilesystem(DbFolder(/S3:t/))>, '/g')>");
  // Even size() throws, although file records carry a size.
  EXPECT_THROW(file->size(), vesk::NotImplementedError);
  EXPECT_THROW(file->open_read(), vesk::NotImplementedError);
  EXPECT_THROW(file->remove(), vesk::NotImplementedError);
  EXPECT_THROW(root->create_folder("x"), vesk::NotImplementedError);
}

}  // namespace
}  // namespace filedb::testing
