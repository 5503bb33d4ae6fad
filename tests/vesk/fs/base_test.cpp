/*
 * Tests the parts of a file system that do not depend on where the data lives: splitting and
 * checking paths, walking them to an item, item identity, the errors of operations a store does
 * not offer, and case folding. An in-memory store with two files, one of them in a nested folder,
 * is set up anew for each fixture test. A path string leads to an item, and the item in turn to
 * its parent, children and store.
 */
#include "vesk/fs/base.h"

#include <gtest/gtest.h>

#include "support/memory_fs.h"
#include "vesk/errors.h"
#include "vesk/fs/fileref.h"
#include "vesk/iterstreams/iter.h"

namespace vesk::fs {
namespace {

using testing_support::MemoryFs;

class FsBaseTest : public ::testing::Test {
 protected:
  FsBaseTest() {
    fs_->add_file("/a/f", "file f");
    fs_->add_file("/a/Docs/readme.txt", "hello");
  }
  // Initialised before the constructor's body runs, which already adds files to it.
  std::shared_ptr<MemoryFs> fs_ = MemoryFs::create();
};

TEST_F(FsBaseTest, SplitPath) {
  // endsep keeps the mark of a folder path as a last empty segment: "/a/b/" gives a, b and an
  // empty one. Without it the folder form and the file form split alike.
  const struct {
    const char* path;
    bool endsep;
    std::vector<std::string> segments;
  } cases[] = {
      {"/", false, {}},
      {"/", true, {""}},
      {"/a/b", false, {"a", "b"}},
      {"/a/b/", false, {"a", "b"}},
      {"/a/b/", true, {"a", "b", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs_->split_path(c.path, c.endsep), c.segments);
  }
  try {
    fs_->split_path("/a//b");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Invalid path:", 0), 0u);
  }
  try {
    fs_->split_path("a/b");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Path should start with /");
  }
}

TEST_F(FsBaseTest, LookupByPath) {
  EXPECT_EQ(fs_->lookup("/a/f")->path(), "/a/f");
  EXPECT_TRUE(fs_->lookup("/a/f")->is_file());
  EXPECT_TRUE(fs_->lookup("/a/")->is_folder());
  EXPECT_EQ(fs_->lookup("/")->path(), "/");
  // A folder-style path to a file, or a path through a file, is not there.
  EXPECT_THROW(fs_->lookup("/a/f/"), NotFoundError);
  try {
    fs_->lookup("/a/f/x");
    FAIL();
  } catch (const NotFoundError& e) {
    EXPECT_STREQ(e.what(), "File found at parent folder path: '/a/f' ('/a/f/x')");
  }
  EXPECT_TRUE(fs_->contains("/a/Docs/readme.txt"));
  EXPECT_FALSE(fs_->contains("/a/docs/README.TXT")) << "names are case-sensitive";
  EXPECT_FALSE(fs_->contains("/a/missing"));
}

TEST_F(FsBaseTest, ItemBasicsAndIdentity) {
  auto docs = fs_->lookup("/a/Docs/");
  EXPECT_EQ(docs->basename(), "Docs");
  EXPECT_EQ(fs_->root()->basename(), "/");
  EXPECT_EQ(docs->path_segments(), (std::vector<std::string>{"a", "Docs"}));
  EXPECT_EQ(docs->parent()->path(), "/a/");
  EXPECT_EQ(fs_->root()->parent(), nullptr);
  // Equality is asked of the items and not of the pointers, so two lookups of one path agree
  // whether or not they return the same object.
  EXPECT_TRUE(*fs_->lookup("/a/f") == *fs_->lookup("/a/f"));
  EXPECT_FALSE(*fs_->lookup("/a/f") == *fs_->lookup("/a/"));
  EXPECT_EQ(docs->child("readme.txt")->size(), 5);
  try {
    docs->child("nothing");
    FAIL();
  } catch (const NotFoundError& e) {
    EXPECT_STREQ(e.what(), "nothing");
  }
}

TEST_F(FsBaseTest, MissingOperationsNameTheItem) {
  auto file = fs_->lookup("/a/f");
  try {
    file->modified();
    FAIL();
  } catch (const NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Not implemented for \"<ItemBase(<MemoryFs>, '/a/f')>\"");
  }
  EXPECT_THROW(file->items(), NotImplementedError);
  EXPECT_THROW(fs_->write_from_stream("/x", *fs_->lookup("/a/f")->open_read()),
               NotImplementedError);
}

TEST_F(FsBaseTest, RecursiveRemoveGoesThroughTheChildren) {
  fs_->lookup("/a/")->remove();
  EXPECT_FALSE(fs_->contains("/a/"));
  EXPECT_TRUE(fs_->root()->items().empty());
}

TEST_F(FsBaseTest, ItemsOutliveNothing) {
  auto item = fs_->lookup("/a/f");
  fs_.reset();
  // An item does not keep its store alive, so dropping the test's pointer ends the store; asking
  // the item for it afterwards is an error and not a dangling access.
  EXPECT_THROW(item->fs(), RuntimeError);
}

TEST(FoldCase, UnicodeLettersFoldAndOtherBytesStay) {
  const struct {
    // A hex escape takes in as many hex digits as follow, so some literals are cut before an A or
    // B that is meant as a letter. ß stays one letter instead of becoming ss, and ED A0 80, an
    // encoded surrogate, passes unchanged while the X after it still folds.
    std::string in, out;
  } cases[] = {
      {"ÄBC-É/Straße", "äbc-é/straße"},
      {"A\xff", "a\xff"},
      // Bytes outside valid UTF-8 stay bytes: an overlong "/" must not turn into a real one, nor
      // a cut sequence swallow what follows.
      {"A\xC0\xAF"
       "B",
       "a\xC0\xAF"
       "b"},
      {"\xED\xA0\x80X", "\xED\xA0\x80x"},
      {"\xC3"
       "A\xC3\x89",
       "\xC3"
       "a\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(fold_case(c.in), c.out);
  }
}

}  // namespace
}  // namespace vesk::fs
