/*
 * Checks that an add-on is found again by its type, its subject and an optional key, and that it
 * lives no longer than that subject.
 */
#include "vesk/addons/addons.h"

#include <gtest/gtest.h>

namespace vesk::addons {
namespace {

struct Folder : AddOnHost {
  std::string name = "docs";
};

struct Listing {
  explicit Listing(Folder& f) : owner(f.name) {}
  std::string owner;
  int hits = 0;
};

TEST(AddOn, OneAddOnPerTypeAndKey) {
  Folder folder;
  EXPECT_FALSE(AddOn<Listing>::exists_for(folder));
  auto a = AddOn<Listing>::of(folder);
  a->hits = 3;
  EXPECT_EQ(AddOn<Listing>::of(folder)->hits, 3);
  EXPECT_EQ(a->owner, "docs");
  auto keyed = AddOn<Listing>::of(folder, "by-size");
  EXPECT_NE(keyed, a);
  // Drops only the add-on without a key. The test still holds that Listing, yet exists_for no
  // longer finds it.
  AddOn<Listing>::delete_from(folder);
  EXPECT_FALSE(AddOn<Listing>::exists_for(folder));
  EXPECT_TRUE(AddOn<Listing>::exists_for(folder, "by-size"));
}

TEST(AddOn, AddOnsDisappearWithTheirSubject) {
  std::weak_ptr<Listing> weak;
  {
    Folder folder;
    weak = AddOn<Listing>::of(folder);
  }
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vesk::addons
