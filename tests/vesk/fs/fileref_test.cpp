/*
 * Exercises path references over an in-memory filesystem: how they split, compare, join, create
 * folders and open streams. The fixture builds a fresh tree holding only /a/f for each test, and
 * ref() ties a path to that tree, so the tests share no state. The first tests work on the path
 * text alone, while those on mkdir and opening also change the tree and then check it. A trailing
 * slash marks a folder throughout.
 */
#include "vesk/fs/fileref.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "support/memory_fs.h"
#include "vesk/errors.h"
#include "vesk/iterstreams/iter.h"

namespace vesk::fs {
namespace {

using testing_support::MemoryFs;

class FileRefTest : public ::testing::Test {
 protected:
  FileRefTest() { fs_->add_file("/a/f", "content"); }
  FileRef ref(const std::string& path) { return fileref(fs_, path); }
  std::shared_ptr<MemoryFs> fs_ = MemoryFs::create();
};

TEST_F(FileRefTest, ParentsAndBasenames) {
  const struct {
    const char* path;
    std::optional<std::string> up;
    const char* basename;
    bool could_be_file;
  } cases[] = {
      {"/a/b", "/a/", "b", true},
      {"/a/b/", "/a/", "b", false},
      {"/a", "/", "a", true},
      {"/", std::nullopt, "", false},
  };
  // The root is the end of the upward walk: it has no parent and an empty basename. The parent's
  // path is copied into an optional string so that the missing parent can be compared like the
  // other cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto up = ref(c.path).upref();
    EXPECT_EQ(up ? std::optional<std::string>(up->path()) : std::nullopt, c.up);
    EXPECT_EQ(ref(c.path).basename(), c.basename);
    EXPECT_EQ(ref(c.path).could_be_file(), c.could_be_file);
  }
}

// Names are case-sensitive on both sides of a backup: /A/B and /a/b are two places, and a set of
// references (the folders a plan creates) must keep both.
TEST_F(FileRefTest, EqualityIgnoresTheFolderMarkButNotCase) {
  EXPECT_EQ(ref("/a/b"), ref("/a/b/"));
  EXPECT_EQ(ref("/a/b").hash(), ref("/a/b/").hash());
  EXPECT_NE(ref("/A/B"), ref("/a/b"));
  // Three references go in and two stay, because /a/b/ and /a/b are equal and hash alike. A hash
  // that took in the trailing slash could leave both in the set.
  std::unordered_set<FileRef> set{ref("/A/B"), ref("/a/b/"), ref("/a/b")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.count(ref("/a/B")), 0u);
  // The filesystem is part of the identity, so the same path on another instance is a different
  // reference.
  EXPECT_NE(ref("/a/b"), fileref(MemoryFs::create(), "/a/b"));
  EXPECT_TRUE(ref("/A/") < ref("/a/"));
}

TEST_F(FileRefTest, Compare) {
  const struct {
    const char* self;
    const char* other;
    bool contains_self;
    Relation expected;
  } cases[] = {
      {"/a/", "/a/b", true, Relation::kContains},   {"/a/b", "/a/", true, Relation::kContained},
      {"/a/b", "/a/b/", true, Relation::kContains}, {"/a/b", "/a/b", false, Relation::kIdentical},
      {"/a/b", "/a/bc", true, Relation::kDisjoint}, {"/x/", "/a/", true, Relation::kDisjoint},
      {"/A/", "/a/b", true, Relation::kDisjoint},   {"/a/b", "/A/B/", true, Relation::kDisjoint},
  };
  // Containment goes by whole segments: /a/b is a text prefix of /a/bc, yet the two are disjoint.
  // With contains_self true, /a/b contains /a/b/; with false, equal paths are identical.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.self) + " vs " + c.other);
    EXPECT_STREQ(relation_name(ref(c.self).compare(ref(c.other), c.contains_self)),
                 relation_name(c.expected));
  }
}

TEST_F(FileRefTest, RelativeAndJoin) {
  EXPECT_EQ(ref("/a/b/c").relative_segments(ref("/a")), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ref("/a/b/c").relative(ref("/a/")), "b/c");
  EXPECT_THROW(ref("/a/b/c").relative(ref("/A/")), ValueError);
  // The message is checked as well as the type, hence the explicit try; FAIL() ends the test if
  // nothing is thrown.
  try {
    ref("/a/b/c").relative(ref("/x"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("is not contained in"), std::string::npos);
  }
  EXPECT_EQ(ref("/a").join("b/c").path(), "/a/b/c");
  EXPECT_EQ(ref("/a/").join(std::vector<std::string>{"b", "c"}).path(), "/a/b/c");
  // Only relative paths can be joined; a leading slash is refused, not taken as a new root.
  EXPECT_THROW(ref("/a").join("/b"), ValueError);
  EXPECT_EQ(fileref(*fs_->lookup("/a/"), "f").path(), "/a/f");
  EXPECT_THROW(ref("a/b"), ValueError);
}

TEST_F(FileRefTest, MkdirCreatesMissingFoldersTopDown) {
  auto made = ref("/a/b/c/").mkdir();
  EXPECT_EQ(made->path(), "/a/b/c/");
  EXPECT_EQ(fs_->folders_created, 2);  // b then c, each through its parent
  EXPECT_TRUE(ref("/a/b/").exists());
  // /a/ exists already, so mkdir(true) returns it and the count stays at 2.
  EXPECT_EQ(ref("/a/").mkdir(true)->path(), "/a/");
  EXPECT_EQ(fs_->folders_created, 2);
}

TEST_F(FileRefTest, OpeningThroughReferences) {
  EXPECT_EQ(ref("/a/f").open_read()->read(), "content");
  try {
    ref("/a/").open_read();
    FAIL();
  } catch (const IOError& e) {
    EXPECT_STREQ(e.what(), "Cannot open folder for reading");
  }
  try {
    ref("/a/missing").open_read();
    FAIL();
  } catch (const IOError& e) {
    EXPECT_STREQ(e.what(), "File does not exist: '/a/missing'");
  }
  // Writing to a folder raises ValueError, whereas the failed reads above raise IOError.
  EXPECT_THROW(ref("/a/").open_write(), ValueError);
  {
    auto out = ref("/a/new").open_write();  // created through the parent's open_create
    out->write("fresh");
    out->close();
  }
  EXPECT_EQ(ref("/a/new").open_read()->read(), "fresh");
  {
    auto out = ref("/a/new").open_write();  // an existing file is replaced
    out->write("again");
    out->close();
  }
  EXPECT_EQ(ref("/a/new").open_read()->read(), "again");
}

}  // namespace
}  // namespace vesk::fs
