#include "planning/schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace planning {
namespace {

// One action of a plan shape: the path it changes, or none for a barrier.
using Step = std::optional<std::string>;

std::string trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Whether `inner` lies below `outer` (both trimmed).
bool below(const std::string& inner, const std::string& outer) {
  if (outer == "/") return inner != "/";
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         inner[outer.size()] == '/';
}

// Whether the later step must wait for the earlier one: the same name, one below the other, or
// either a barrier. Written from the rule, not from the schedule's bookkeeping.
bool ordered(const Step& earlier, const Step& later) {
  if (!earlier || !later) return true;
  const std::string a = trimmed(*earlier), b = trimmed(*later);
  return a == b || below(a, b) || below(b, a);
}

struct Shape {
  const char* name;
  std::vector<Step> steps;
};

std::vector<Step> many_files_in(const std::string& folder, int count) {
  std::vector<Step> steps{folder + "/"};
  for (int i = 0; i < count; ++i) steps.push_back(folder + "/f" + std::to_string(i));
  return steps;
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  out.push_back({"folder then its files", many_files_in("/a", 12)});
  out.push_back({"nested folders, files at each level",
                 {"/a/", "/a/1", "/a/b/", "/a/b/2", "/a/b/c/", "/a/b/c/3", "/a/4", "/a/b/5",
                  "/a/b/c/d/", "/a/b/c/d/6"}});
  // A deletion queues the children first, then the folder.
  out.push_back({"folder deleted after its children",
                 {"/d/1", "/d/2", "/d/sub/3", "/d/sub/4", "/d/sub/", "/d/5", "/d/"}});
  // A file replaced by a folder of the same name, and a folder replaced by a file.
  out.push_back({"file deleted, then a folder of its name made and filled",
                 {"/x", "/x/", "/x/f1", "/x/f2", "/y/c", "/y/", "/y"}});
  out.push_back({"independent files with a barrier between",
                 {"/p1", "/p2", "/p3", std::nullopt, "/p4", "/p5", "/p6"}});
  out.push_back(
      {"siblings sharing a prefix are not nested", {"/ab/", "/a/", "/ab/1", "/a/1", "/abc", "/a"}});
  std::vector<Step> mixed = many_files_in("/m", 6);
  for (const Step& step : many_files_in("/n", 6)) mixed.push_back(step);
  mixed.push_back("/m/f3");  // the same name again: after the first
  mixed.push_back("/");      // the root: after everything
  mixed.push_back("/late");
  out.push_back({"two folders, a name again, the root", mixed});
  return out;
}

struct Interval {
  long start = -1;
  long end = -1;
};

// Runs the shape on `workers` threads with random short delays inside each action; answers the
// logical start and end time of each step.
std::vector<Interval> run_shape(const Shape& shape, int workers, unsigned seed) {
  ActionSchedule schedule;
  std::vector<Interval> times(shape.steps.size());
  std::atomic<long> clock{0};
  std::mt19937 random(seed);
  std::vector<int> delays;
  for (std::size_t i = 0; i < shape.steps.size(); ++i) delays.push_back(random() % 3);
  for (std::size_t i = 0; i < shape.steps.size(); ++i) {
    std::optional<Place> place;
    if (shape.steps[i]) place = Place{&schedule, *shape.steps[i]};
    schedule.put(
        [&times, &clock, &delays, i] {
          times[i].start = clock.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(delays[i]));
          times[i].end = clock.fetch_add(1);
        },
        place);
  }
  schedule.close();
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&schedule] {
      while (std::optional<ActionSchedule::Taken> taken = schedule.take(std::nullopt)) {
        taken->action();
        schedule.finish(taken->id);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return times;
}

TEST(ActionScheduleTest, DependentActionsRunInAValidOrderUnderManyWorkers) {
  for (const Shape& shape : shapes()) {
    for (int workers : {1, 3, 8}) {
      for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(testing::Message()
                     << shape.name << ", " << workers << " workers, seed " << seed);
        std::vector<Interval> times = run_shape(shape, workers, seed);
        for (std::size_t j = 0; j < times.size(); ++j) {
          ASSERT_GE(times[j].end, 0) << "step " << j << " never ran";
          for (std::size_t i = 0; i < j; ++i) {
            if (!ordered(shape.steps[i], shape.steps[j])) continue;
            EXPECT_GT(times[j].start, times[i].end)
                << "step " << j << " (" << shape.steps[j].value_or("barrier")
                << ") started before step " << i << " (" << shape.steps[i].value_or("barrier")
                << ") ended";
          }
        }
      }
    }
  }
}

TEST(ActionScheduleTest, IndependentActionsOverlap) {
  ActionSchedule schedule;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  for (int i = 0; i < 8; ++i) {
    schedule.put(
        [&] {
          const int now = running.fetch_add(1) + 1;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          running.fetch_sub(1);
        },
        Place{&schedule, "/f" + std::to_string(i)});
  }
  schedule.close();
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&schedule] {
      while (auto taken = schedule.take(std::nullopt)) {
        taken->action();
        schedule.finish(taken->id);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(most.load(), 1);
}

TEST(ActionScheduleTest, ReadyActionsStartInQueueOrder) {
  ActionSchedule schedule;
  for (const char* path : {"/c", "/a", "/b"}) schedule.put([] {}, Place{&schedule, path});
  std::vector<ActionSchedule::Id> order;
  while (auto taken = schedule.take(0.0)) order.push_back(taken->id);
  EXPECT_EQ(order, (std::vector<ActionSchedule::Id>{0, 1, 2}));
}

TEST(ActionScheduleTest, TakeWaitsForPlanningAndEndsOnceClosedAndDone) {
  ActionSchedule schedule;
  EXPECT_FALSE(schedule.take(0.01).has_value());  // nothing yet, still open
  EXPECT_FALSE(schedule.ended());
  schedule.put([] {}, Place{&schedule, "/a/"});
  schedule.put([] {}, Place{&schedule, "/a/f"});
  schedule.close();
  auto folder = schedule.take(0.0);
  ASSERT_TRUE(folder);
  EXPECT_FALSE(schedule.take(0.01).has_value());  // the file waits for its folder
  EXPECT_FALSE(schedule.ended());
  schedule.finish(folder->id);
  auto file = schedule.take(0.0);
  ASSERT_TRUE(file);
  schedule.finish(file->id);
  EXPECT_TRUE(schedule.ended());
  EXPECT_FALSE(schedule.take(std::nullopt).has_value());  // no wait once ended
}

// Many actions below a folder, all but one finished: the folder's own action still waits for that
// one, and what comes below the folder afterwards waits for the folder's action.
TEST(ActionScheduleTest, AFolderWaitsForTheLastUnfinishedActionAmongManyBelowIt) {
  for (const int kept : {0, 57, 199}) {
    SCOPED_TRACE(kept);
    ActionSchedule schedule;
    for (int i = 0; i < 200; ++i)
      schedule.put([] {}, Place{&schedule, "/big/f" + std::to_string(i)});
    std::optional<ActionSchedule::Taken> held;
    while (auto taken = schedule.take(0.0)) {
      if (taken->id == static_cast<ActionSchedule::Id>(kept)) {
        held = std::move(taken);
      } else {
        schedule.finish(taken->id);
      }
    }
    ASSERT_TRUE(held);
    schedule.put([] {}, Place{&schedule, "/big/"});
    schedule.put([] {}, Place{&schedule, "/big/again"});
    EXPECT_FALSE(schedule.take(0.0).has_value());
    schedule.finish(held->id);
    auto folder = schedule.take(0.0);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->id, 200u);
    EXPECT_FALSE(schedule.take(0.0).has_value());
    schedule.finish(folder->id);
    auto again = schedule.take(0.0);
    ASSERT_TRUE(again);
    schedule.finish(again->id);
    schedule.close();
    EXPECT_TRUE(schedule.ended());
  }
}

TEST(ActionScheduleTest, StoresAreKeptApart) {
  ActionSchedule schedule;
  int store_a = 0, store_b = 0;
  schedule.put([] {}, Place{&store_a, "/x/"});
  schedule.put([] {}, Place{&store_b, "/x/f"});  // another store: no folder to wait for
  auto first = schedule.take(0.0);
  auto second = schedule.take(0.0);
  EXPECT_TRUE(first && second);
}

TEST(ActionScheduleTest, HaltStopsHandingOutActions) {
  ActionSchedule schedule;
  schedule.put([] {}, Place{&schedule, "/a"});
  schedule.put([] {}, Place{&schedule, "/b"});
  auto first = schedule.take(0.0);
  ASSERT_TRUE(first);
  schedule.halt();
  EXPECT_FALSE(schedule.take(std::nullopt).has_value());
  EXPECT_TRUE(schedule.ended());
  schedule.finish(first->id);  // an action in flight still ends normally
}

}  // namespace
}  // namespace planning
