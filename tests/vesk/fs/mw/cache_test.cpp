/*
 * Checks a caching layer and a plain forwarding proxy, each wrapped around an in-memory
 * filesystem. Cache tests reach items through cache_ and then look at inner_, whose listings
 * counter shows whether an answer came from the cache or from a new listing. Changes made through
 * the wrappers must reach inner_ and keep the cached folder maps in step; changes made directly on
 * inner_ show up only after a refresh. The final test covers the proxy alone.
 */
#include "vesk/fs/mw/cache.h"

#include <gtest/gtest.h>

#include "support/memory_fs.h"
#include "vesk/errors.h"
#include "vesk/fs/fileref.h"

namespace vesk::fs::mw {
namespace {

using testing_support::MemoryFs;

class CacheTest : public ::testing::Test {
 protected:
  CacheTest() {
    inner_->add_file("/a/f", "1");
    inner_->add_file("/a/sub/g", "22");
    cache_ = CachingMiddleware::create(inner_);
  }
  std::shared_ptr<MemoryFs> inner_ = MemoryFs::create();
  std::shared_ptr<CachingMiddleware> cache_;
};

TEST_F(CacheTest, ListsOnceAndAnswersFromTheMap) {
  auto a = cache_->lookup("/a/");
  a->items();
  // The count is taken after the first items() call, since that call may list; from here on it
  // must not move.
  int after_first = inner_->listings;
  a->items();
  a->child("f");
  cache_->lookup("/a/f");
  EXPECT_EQ(inner_->listings, after_first);
  EXPECT_TRUE(cache_->caps().has("cached"));
  EXPECT_TRUE(cache_->caps().has("middleware"));
}

TEST_F(CacheTest, NameLookupIsExact) {
  EXPECT_NO_THROW(cache_->lookup("/a/f"));
  EXPECT_THROW(cache_->lookup("/A/f"), NotFoundError);
  EXPECT_FALSE(inner_->contains("/A/F"));
}

TEST_F(CacheTest, NewFoldersAreNeverListed) {
  auto a = cache_->lookup("/a/");
  a->items();
  // A folder just created is known to be empty, so its map can start out filled in and items()
  // need not ask inner_.
  auto created = a->create_folder("new");
  int listings = inner_->listings;
  EXPECT_TRUE(created->items().empty());
  EXPECT_EQ(inner_->listings, listings);
  EXPECT_EQ(a->child("new"), created);  // added to the parent's listing
  // Folders made through references go through the cache the same way.
  auto deep = fileref(cache_, "/a/new/x/y/").mkdir();
  EXPECT_EQ(deep->path(), "/a/new/x/y/");
  EXPECT_EQ(inner_->listings, listings);
}

TEST_F(CacheTest, DeletingAFileUpdatesTheParentWithoutListing) {
  auto a = cache_->lookup("/a/");
  a->items();
  int listings = inner_->listings;
  // The removal goes through a separate lookup, yet the listing held by a changes too. Of f and
  // sub only sub remains, which gives the size of 1.
  cache_->lookup("/a/f")->remove();
  EXPECT_THROW(a->child("f"), NotFoundError);
  EXPECT_EQ(a->items().size(), 1u);
  EXPECT_EQ(inner_->listings, listings);
  EXPECT_FALSE(inner_->contains("/a/f"));
}

TEST_F(CacheTest, RemovingAFolderForgetsItInTheParent) {
  auto a = cache_->lookup("/a/");
  a->child("sub")->remove();
  EXPECT_FALSE(a->has_child("sub"));
  EXPECT_FALSE(inner_->contains("/a/sub/"));
}

TEST_F(CacheTest, OpenCreateDiscardsTheListing) {
  auto a = std::static_pointer_cast<CachedItem>(cache_->lookup("/a/"));
  a->items();
  a->open_create("h")->write("333");
  // This check has to come before has_child, which lists the folder again and so fills the map.
  EXPECT_FALSE(a->cached());
  EXPECT_TRUE(a->has_child("h"));  // listed again
}

TEST_F(CacheTest, RefreshKeepsFolderWrappersAndRenewsFiles) {
  auto a = cache_->lookup("/a/");
  auto sub = a->child("sub");
  auto f = a->child("f");
  sub->items();  // sub's own cache
  // Added behind the cache's back, so the listing already held by a does not include it until
  // refresh().
  inner_->add_file("/a/late", "x");
  a->refresh();
  EXPECT_EQ(a->child("sub"), sub);
  // Holding the old f keeps its address in use, so the pointers can differ only if refresh() made
  // a new wrapper.
  EXPECT_NE(a->child("f"), f);
  EXPECT_TRUE(a->has_child("late"));
  EXPECT_TRUE(std::static_pointer_cast<CachedItem>(sub)->cached());
}

TEST_F(CacheTest, ParentIsTheWrapperTheTreeHolds) {
  auto f = cache_->lookup("/a/sub/g");
  // Pointers are compared here, not paths: a second wrapper for the same folder would carry its
  // own map and could drift from the first.
  EXPECT_EQ(f->parent(), cache_->lookup("/a/sub/"));
  EXPECT_EQ(cache_->root()->parent(), nullptr);
  EXPECT_EQ(cache_->root(), cache_->root());
}

TEST_F(CacheTest, AFailedListingLeavesNoMap) {
  struct FailingFs : MemoryFs {};
  auto file = std::static_pointer_cast<CachedItem>(cache_->lookup("/a/f"));
  // Listing a file throws, and the failed call must not leave an empty map that would pass for a
  // valid listing.
  EXPECT_THROW(file->items(), NotImplementedError);
  EXPECT_FALSE(file->cached());
}

TEST(ProxyFilesystem, WrapsEveryItemAndForwards) {
  auto inner = MemoryFs::create();
  inner->add_file("/d/x", "abc");
  auto proxy = std::make_shared<ProxyFilesystem>(inner);
  auto x = proxy->lookup("/d/x");
  EXPECT_NE(dynamic_cast<ProxyItem*>(x.get()), nullptr);
  EXPECT_EQ(x->size(), 3);
  EXPECT_EQ(x->open_read()->read(), "abc");
  EXPECT_EQ(x->parent()->path(), "/d/");
  // Parents must come back wrapped as well, otherwise walking upwards would slip past the proxy to
  // the inner items.
  EXPECT_NE(dynamic_cast<ProxyItem*>(x->parent().get()), nullptr);
  EXPECT_EQ(proxy->repr(), "ProxyFilesystem(<MemoryFs>)");
  proxy->lookup("/d/")->remove();
  EXPECT_FALSE(inner->contains("/d/"));
}

}  // namespace
}  // namespace vesk::fs::mw
