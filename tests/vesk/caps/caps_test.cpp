/*
 * Checks a capability set built from names that count as true plus a map of explicit values, and
 * how has(), operator[] and str() read it back.
 */
#include "vesk/caps/caps.h"

#include <gtest/gtest.h>

#include "vesk/errors.h"

namespace vesk::caps {
namespace {

TEST(Capabilities, ListedNamesAreTrueAndAbsentOnesFalse) {
  // has() gives false both for a stored false and for an absent name; operator[] tells them apart,
  // returning the false for "read" and throwing for "seek". The text lists read first although
  // write was passed first.
  Capabilities c({"write"}, {{"read", false}});
  EXPECT_TRUE(c.has("write"));
  EXPECT_FALSE(c.has("read"));
  EXPECT_FALSE(c.has("seek"));
  EXPECT_EQ(c["read"], CapValue(false));
  EXPECT_THROW(c["seek"], KeyError);
  EXPECT_EQ(c.str(), "Capabilities(read=False, write=True)");
}

TEST(Capabilities, FeaturesCanBeRepeatedButNotOverridden) {
  Capabilities c({"seek"});
  c.set("seek", true);
  try {
    c.set("seek", false);
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "Can't override seek from True to False");
  }
  EXPECT_TRUE(c.has("seek"));
}

TEST(Capabilities, CopiesAreIndependent) {
  Capabilities inner({"read"});
  Capabilities outer = inner.copy();
  outer.set("cached", true);
  EXPECT_TRUE(outer.has("cached"));
  EXPECT_FALSE(inner.has("cached"));
  EXPECT_EQ(inner.size(), 1u);
}

TEST(Capabilities, NonBooleanValuesHaveTruth) {
  Capabilities c({}, {{"middleware", std::string("hashing")}, {"refresh", std::int64_t{0}}});
  EXPECT_TRUE(c.has("middleware"));
  EXPECT_FALSE(c.has("refresh"));
}

}  // namespace
}  // namespace vesk::caps
