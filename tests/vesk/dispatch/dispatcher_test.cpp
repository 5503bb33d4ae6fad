/*
 * Looks up values by class in a small made-up hierarchy and checks which registration wins: the
 * nearest one on the way up, or an error when two unrelated ones compete with different values.
 * The TypeInfo objects link to their bases by address and are shared, while each test fills a
 * dispatcher of its own, so registrations do not carry over. The generic function applies the same
 * choice to implementations, picked by the type() of its first argument.
 */
#include "vesk/dispatch/dispatcher.h"

#include <gtest/gtest.h>

namespace vesk::dispatch {
namespace {

// A small hierarchy:  Base <- Left, Base <- Right, (Left, Right) <- Both, Left <- Deep
const TypeInfo kBase("Base", {});
const TypeInfo kLeft("Left", {&kBase});
const TypeInfo kRight("Right", {&kBase});
const TypeInfo kBoth("Both", {&kLeft, &kRight});
const TypeInfo kDeep("Deep", {&kLeft});

TEST(TypeDispatcher, MostSpecificRegistrationWins) {
  TypeDispatcher<std::string> d;
  d.register_type(TypeInfo::object(), "any");
  d.register_type(kBase, "base");
  d.register_type(kLeft, "left");
  // A null type and none_type() match no class of the hierarchy and fall back to the registration
  // for object().
  struct Case {
    const TypeInfo* type;
    const char* expected;
  } cases[] = {
      {&kBase, "base"}, {&kLeft, "left"}, {&kDeep, "left"}, {&kRight, "base"},
      {&kBoth, "left"},  // Left is more specific than Base, which Right only reaches through
      {&TypeInfo::none_type(), "any"}, {nullptr, "any"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type ? c.type->name() : "null");
    EXPECT_EQ(d.lookup(c.type), c.expected);
  }
}

TEST(TypeDispatcher, AmbiguousCandidatesFailUnlessTheyAgree) {
  TypeDispatcher<std::string> d;
  d.register_type(kLeft, "left");
  d.register_type(kRight, "right");
  try {
    // Left and Right are both direct bases of Both and neither derives from the other, so there is
    // no nearest one to choose.
    d.lookup(&kBoth);
    FAIL();
  } catch (const LookupError& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("Can't dispatch"), std::string::npos);
    EXPECT_NE(text.find("Both"), std::string::npos);
    EXPECT_NE(text.find("Left"), std::string::npos);
  }
  TypeDispatcher<std::string> agree;
  // Equal values make the choice between the two irrelevant, so the lookup succeeds.
  agree.register_type(kLeft, "same");
  agree.register_type(kRight, "same");
  EXPECT_EQ(agree.lookup(&kBoth), "same");
}

TEST(TypeDispatcher, NothingRegisteredAndConflicts) {
  TypeDispatcher<int> d;
  d.register_type(kLeft, 1);
  try {
    d.lookup(&kRight);
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_NE(std::string(e.what()).find("Nothing registered for Right"), std::string::npos);
  }
  EXPECT_EQ(d.get(&kRight, 5), 5);
  try {
    d.register_type(kLeft, 2);
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_NE(std::string(e.what()).find("Conflict for key"), std::string::npos);
  }
}

TEST(TypeDispatcher, RegistrationEmptiesTheCache) {
  TypeDispatcher<int> d;
  d.register_type(kBase, 1);
  // This lookup caches the answer for Deep, found through Base; a stale entry would still give 1
  // after Left is registered.
  EXPECT_EQ(d.lookup(&kDeep), 1);
  d.register_type(kLeft, 2);
  EXPECT_EQ(d.lookup(&kDeep), 2);
}

TEST(TypeDispatcher, ErrorClassesDispatchByTheirHierarchy) {
  TypeDispatcher<std::string> d;
  d.register_type(TypeInfo::object(), "log");
  d.register_type(SocketError::static_type(), "network");
  EXPECT_EQ(d.lookup(&DnsError::static_type()), "network");
  EXPECT_EQ(d.lookup(&NotFoundError::static_type()), "log");
}

struct Shape : Typed {
  explicit Shape(const TypeInfo& t) : t_(t) {}
  const TypeInfo& type() const override { return t_; }
  // Held by reference, so the TypeInfo must outlive the Shape, as the namespace-level kDeep does.
  const TypeInfo& t_;
};

TEST(GenericFunction, CallsTheImplementationForTheObjectsClass) {
  GenericFunction<Shape, std::string, int> describe;
  describe.register_type(kBase, [](Shape& s, int n) { return s.type().name() + std::to_string(n); });
  Shape deep(kDeep);
  EXPECT_EQ(describe(deep, 3), "Deep3");
  Shape unrelated(TypeInfo::none_type());
  EXPECT_THROW(describe(unrelated, 1), TypeError);
  // An empty function is refused at registration, before a call could reach it.
  EXPECT_THROW(describe.register_type(kLeft, nullptr), TypeError);
}

}  // namespace
}  // namespace vesk::dispatch
