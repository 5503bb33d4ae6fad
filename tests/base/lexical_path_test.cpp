#include "vesk/lexical_path.h"

#include <gtest/gtest.h>

#include "vesk/errors.h"

namespace vesk {
namespace {

TEST(LexicalPath, SegmentsAreDroppedAndTakenBack) {
  const struct {
    const char* path;
    const char* normal;
  } cases[] = {
      {"/", "/"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b"},       // a folder's final "/" goes; callers add it back
      {"//a///b//", "/a/b"},   // empty segments
      {"/./a/./b/.", "/a/b"},  // "." segments
      {"/a/b/../c", "/a/c"},
      {"/a/b/c/../..", "/a"},
      {"/a/..", "/"},
      {"/..", "/"},  // above the root stays at the root
      {"/../../a/../../b", "/b"},
      {"/a/.../b", "/a/.../b"},  // only "." and ".." are special
      {"/a/..b/.c", "/a/..b/.c"},
      {"/a b/\xC3\xA9t\xC3\xA9", "/a b/\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normalize_absolute_path(c.path), c.normal);
  }
}

TEST(LexicalPath, RelativePathsAreRefused) {
  for (const char* path : {"", "a/b", "./a", "../a"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(normalize_absolute_path(path), ValueError);
  }
}

}  // namespace
}  // namespace vesk
