/*
 * Exercises chained states that hold settings and services. A lookup starts at a state and goes
 * through its parents, leaving the answer behind on the way, while entering a state makes it
 * current for the running thread. The tests cover the set-once rule, freezing, cloning, default
 * instances, scope errors and use from several threads. The fixture enters a child of the root
 * first, so get() and set() without an explicit state act on that child.
 */
#include "vesk/context/state.h"

#include <gtest/gtest.h>

#include <thread>

#include "vesk/context/service.h"
#include "vesk/context/setting.h"
#include "vesk/errors.h"

namespace vesk::context {
namespace {

const Setting<int> kLimit("limit", 7);
const Setting<std::string> kNoDefault("no_default");

struct Counter : Service<Counter> {
  static constexpr const char* kServiceName = "Counter";
  static inline int made = 0;
  Counter() { ++made; }
};

struct Dialogs : ServiceStub<Dialogs> {
  static constexpr const char* kServiceName = "Dialogs";
  virtual std::string name() const { return "base"; }
};

// Takes a constructor argument, so the tests can tell instances apart by name and see that
// activation forwards its arguments.
struct QuietDialogs : Dialogs {
  explicit QuietDialogs(std::string tag) : tag_(std::move(tag)) {}
  std::string name() const override { return tag_; }
  std::string tag_;
};

// Every test runs in a fresh entered state so that nothing leaks into the thread's state.
class StateTest : public ::testing::Test {
 protected:
  StateTest() : scope_(State::root()->child()) {}
  StateScope scope_;
};

TEST_F(StateTest, ValuesAreSetOnceButEqualValuesAreAccepted) {
  kLimit.set(3);
  kLimit.set(3);
  EXPECT_EQ(kLimit.get(), 3);
  try {
    kLimit.set(4);
    FAIL() << "a changed value must be refused";
  } catch (const InputConflict& e) {
    EXPECT_EQ(e.old_value(), "3");
    EXPECT_EQ(e.new_value(), "4");
    EXPECT_NE(e.key().find("limit"), std::string::npos);
  }
}

TEST_F(StateTest, FrozenAndOverriddenStatesRejectNewKeys) {
  // A child created with values is frozen from the start: the given 1 can be read, but a further
  // key is refused even though it has no value yet.
  auto state = State::get()->child({{&kLimit, make_value(1)}});
  EXPECT_TRUE(state->frozen());
  EXPECT_EQ(kLimit.get_in(*state), 1);
  try {
    state->set(kNoDefault, make_value(std::string("x")));
    FAIL();
  } catch (const InputConflict& e) {
    EXPECT_STREQ(e.what(), "This state is frozen");
  }
}

TEST_F(StateTest, SettingDefaultsComeFromTheRoot) {
  EXPECT_EQ(kLimit.get(), 7);
  try {
    kNoDefault.get();
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "This Setting has no default");
  }
}

TEST_F(StateTest, LookupsAreCachedInEveryStateOnTheWay) {
  auto middle = State::get()->child();
  auto top = middle->child();
  // The answer 7 is asked for through top, yet middle holds it afterwards too, so a plain read
  // changes what later calls to set() will accept.
  EXPECT_FALSE(middle->holds(kLimit));
  EXPECT_EQ(kLimit.get_in(*top), 7);
  EXPECT_TRUE(top->holds(kLimit));
  EXPECT_TRUE(middle->holds(kLimit));
  // A cached answer counts as a value: the state won't take another one.
  EXPECT_THROW(top->set(kLimit, make_value(8)), InputConflict);
}

TEST_F(StateTest, CloneFreezesAndSharesTheValueMap) {
  auto original = State::get()->child();
  // Cloning freezes the original as well as the copy, since both use one map. Freezing stops set()
  // but not caching: the lookup through copy below still adds an entry that original sees.
  auto copy = original->clone();
  EXPECT_TRUE(original->frozen());
  EXPECT_TRUE(copy->frozen());
  EXPECT_EQ(copy->parent(), original->parent());
  EXPECT_FALSE(original->holds(kLimit));
  kLimit.get_in(*copy);
  EXPECT_TRUE(original->holds(kLimit));
}

TEST_F(StateTest, DefaultInstanceIsMadeOncePerChain) {
  auto base = State::get()->child();
  auto a = base->child();
  auto b = base->child();
  // The instance made through a is found from its sibling b and from base, so it is kept at a
  // level they share. It is not kept at the root, because a second child of the root gets another
  // one.
  auto first = Counter::get_in(*a);
  EXPECT_EQ(Counter::get_in(*b), first);
  EXPECT_EQ(Counter::get_in(*base), first);
  auto other_chain = State::root()->child();
  EXPECT_NE(Counter::get_in(*other_chain), first);
}

TEST_F(StateTest, ImplicitStatesOfTwoThreadsAreDistinct) {
  // These pointers keep the states and counters alive after their threads end. Without them a
  // freed address could be reused and two distinct objects would compare equal.
  std::shared_ptr<Counter> one, two;
  State::Ptr s1, s2;
  std::thread([&] { s1 = State::get(); one = Counter::get(); }).join();
  std::thread([&] { s2 = State::get(); two = Counter::get(); }).join();
  EXPECT_NE(s1, s2);
  EXPECT_EQ(s1->parent(), State::root());
  EXPECT_NE(one, two);
}

TEST_F(StateTest, StubWithoutInstanceFailsWithItsName) {
  try {
    Dialogs::get();
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Dialogs service doesn't have a default instance");
  }
}

TEST_F(StateTest, ImplementationIsFoundUnderTheServiceKey) {
  Dialogs::activate<QuietDialogs>("quiet");
  EXPECT_EQ(Dialogs::get()->name(), "quiet");
  {
    // Scoped replaces the active instance for this block although one is already set, where a
    // plain set() of a different value would conflict. Leaving the block brings "quiet" back.
    Dialogs::Scoped<QuietDialogs> inner("inner");
    EXPECT_EQ(Dialogs::get()->name(), "inner");
  }
  EXPECT_EQ(Dialogs::get()->name(), "quiet");
}

struct Probe : Service<Probe> {
  static constexpr const char* kServiceName = "Probe";
  Probe() : saw_limit(kLimit.get()) {}
  int saw_limit;
};

TEST_F(StateTest, ServiceConstructorsSeeNoContext) {
  kLimit.set(99);
  // The constructor reads the limit while the caller's state is hidden, so it gets the default 7
  // and not 99. An instance therefore can't depend on whoever happened to create it first. The
  // next line checks that the caller's state is back.
  EXPECT_EQ(Probe::activate()->saw_limit, 7);
  EXPECT_EQ(kLimit.get(), 99);
}

TEST_F(StateTest, ScopeErrors) {
  auto state = State::get()->child();
  {
    StateScope entered(state);
    try {
      state->enter();
      FAIL();
    } catch (const ScopeError& e) {
      EXPECT_STREQ(e.what(), "Can't re-enter a currently entered state");
    }
    auto inner = state->child();
    // With inner entered on top, state is still entered but no longer current, so exit() must
    // refuse it. States have to be left in reverse order of entry.
    StateScope inner_scope(inner);
    try {
      state->exit();
      FAIL();
    } catch (const ScopeError& e) {
      EXPECT_STREQ(e.what(), "Can't exit a non-current state");
    }
  }
  // Both scopes have ended by now, inner_scope before entered, so a further exit() finds nothing
  // to leave.
  try {
    state->exit();
    FAIL();
  } catch (const ScopeError& e) {
    EXPECT_STREQ(e.what(), "State already exited or hasn't been entered yet");
  }
  // A new thread has entered no state, so State::get() hands out its implicit one here.
  std::thread([] {
    try {
      State::get()->enter();
      ADD_FAILURE() << "an implicit state can't be entered";
    } catch (const ScopeError&) {
    }
  }).join();
}

TEST_F(StateTest, LeavingRestoresThePreviousStateAlsoOnError) {
  auto before = State::get();
  try {
    StateScope scope(before->child());
    throw ValueError("boom");
  } catch (const ValueError&) {
  }
  EXPECT_EQ(State::get(), before);
}

TEST_F(StateTest, NoStateHidesTheCurrentState) {
  kLimit.set(5);
  auto before = State::get();
  {
    NoState none;
    EXPECT_NE(State::get(), before);
    EXPECT_EQ(kLimit.get(), 7);
  }
  EXPECT_EQ(State::get(), before);
  EXPECT_EQ(kLimit.get(), 5);
}

TEST_F(StateTest, SwapMakesAStateCurrent) {
  auto before = State::get();
  auto other = before->child();
  // swap() returns the state that was current until then. The last swap puts before back, which
  // leaves the fixture's own state current when its scope is torn down.
  EXPECT_EQ(other->swap(), before);
  EXPECT_EQ(State::get(), other);
  EXPECT_EQ(before->swap(), other);
}

TEST_F(StateTest, WrappedCallbacksRunInAFreshCloneEachTime) {
  kLimit.set(11);
  // The callback sees the limit 11 even on a thread that never entered this state, giving 11 + 1 =
  // 12 there and 11 + 2 = 13 on this thread.
  auto wrapped = State::get()->wrap_cb([](int add) { return kLimit.get() + add; });
  int seen = 0;
  std::thread([&] { seen = wrapped(1); }).join();
  EXPECT_EQ(seen, 12);
  EXPECT_EQ(wrapped(2), 13);  // a second call enters a second clone
}

TEST_F(StateTest, ConcurrentLookupsThroughClonesStayConsistent) {
  auto base = State::get()->child();
  std::vector<std::thread> threads;
  // Each thread writes its own slot, so the vector needs no lock, and it is read after the joins.
  // i is captured by value because the loop goes on changing it.
  std::vector<std::shared_ptr<Counter>> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // All clones share base's map, so threads racing to create the default Counter must end up
      // with one instance. Each thread enters its own clone, as one state can't be entered twice
      // at a time.
      StateScope scope(base->clone());
      for (int n = 0; n < 200; ++n) seen[i] = Counter::get();
    });
  }
  for (auto& t : threads) t.join();
  for (auto& s : seen) EXPECT_EQ(s, seen[0]);
}

TEST_F(StateTest, TaggedKeysCompareByObjectAndTag) {
  int owner = 0;
  TaggedKey base(&owner, "base", "cfg");
  TaggedKey same(&owner, "base", "cfg");
  // Same owner and same third argument as base, but another tag, which is enough to make it a
  // different key. A lookup that finds neither a value nor a default for such a key throws
  // KeyError.
  TaggedKey other(&owner, "configured", "cfg");
  State::get()->set(base, make_value(1));
  EXPECT_TRUE(State::get()->holds(same));
  EXPECT_FALSE(State::get()->holds(other));
  EXPECT_THROW(State::get()->lookup(other), KeyError);
}

}  // namespace
}  // namespace vesk::context
