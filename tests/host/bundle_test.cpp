/*
 * Packs a few entries in memory, opens the resulting string through a byte view and looks the
 * entries up by name. Altered copies of the same string must then be refused with an error that
 * tells a missing bundle (ENOENT) from a damaged one (EBADMSG). The last test asks the running
 * program for its own bundle and expects the missing kind.
 */
#include "host/bundle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::Bundle;
using host::BundleError;

// The view borrows the string's buffer, so the string has to outlive every read through it;
// callers pass named strings for that reason.
std::span<const std::byte> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

std::string sample() {
  // The explicit length 8 keeps the zero bytes, since a string made from the literal alone would
  // end at the first one.
  return host::pack_bundle({{"CODE", std::string("\0\0\0\0\0\0\0\0", 8)},
                            {"icons/Up.png", "\x89PNG up"},
                            {"empty.txt", ""},
                            {"probe.so", std::string(300, '\x7f')}});
}

TEST(BundleTest, EntriesAreFoundWhateverTheCaseOfTheirNames) {
  const std::string packed = sample();
  Bundle bundle = Bundle::open(bytes_of(packed));
  EXPECT_EQ(bundle.size(), 4u);
  // Names come back in upper case and in packing order, not sorted: ICONS stands before EMPTY.
  EXPECT_EQ(bundle.names(),
            (std::vector<std::string>{"CODE", "ICONS/UP.PNG", "EMPTY.TXT", "PROBE.SO"}));
  for (const char* name : {"icons/Up.png", "ICONS/UP.PNG", "icons/up.PNG"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(bundle.find(name));
    EXPECT_EQ(*bundle.find(name), "\x89PNG up");
  }
  ASSERT_TRUE(bundle.find("empty.txt"));
  EXPECT_EQ(bundle.find("empty.txt")->size(), 0u);
  EXPECT_EQ(*bundle.find("probe.so"), std::string(300, '\x7f'));
  EXPECT_FALSE(bundle.find("icons/Down.png"));
  EXPECT_FALSE(bundle.find("icons/Up.pn"));
}

TEST(BundleTest, ANameTwiceIsRefusedWhenPacking) {
  EXPECT_THROW(host::pack_bundle({{"a.txt", "1"}, {"A.TXT", "2"}}), vesk::ValueError);
}

// Every way a bundle can be no bundle or a damaged one is refused as a whole, and never read
// beyond its bytes (the sanitizers watch the reads).
TEST(BundleTest, MissingAndDamagedBundlesAreRefused) {
  const std::string good = sample();
  struct Case {
    const char* name;
    std::string bytes;
    bool missing;
  };
  std::vector<Case> cases{
      {"nothing at all", "", true},
      {"zeros", std::string(good.size(), '\0'), true},
      {"magic cut short", good.substr(0, 5), true},
      {"header cut short", good.substr(0, 12), false},
      {"last byte gone", good.substr(0, good.size() - 1), false},
      {"a byte more", good + "x", false},
  };
  // One changed bit anywhere after the magic: the size, the checksum, the table or the data.
  for (std::size_t at : {8u, 12u, 16u, 20u, 30u, static_cast<unsigned>(good.size() - 1)}) {
    // Each case changes its own copy, and XOR with 1 alters a byte whatever it held, so no case
    // can equal the good bundle.
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
    cases.push_back({"a bit changed", flipped, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Bundle::open(bytes_of(c.bytes));
      ADD_FAILURE() << "opened";
    } catch (const BundleError& e) {
      EXPECT_EQ(e.missing(), c.missing) << e.what();
      EXPECT_EQ(e.code(), c.missing ? ENOENT : EBADMSG);
    }
  }
}

TEST(BundleTest, AProgramWithoutABundleSaysItIsMissing) {
  // The tests' programs are linked without one.
  EXPECT_TRUE(host::embedded_bundle_bytes().empty());
  try {
    host::own_bundle();
    ADD_FAILURE() << "opened";
  } catch (const BundleError& e) {
    EXPECT_TRUE(e.missing());
    EXPECT_STREQ(e.what(), "The program carries no resource bundle");
  }
}

}  // namespace
