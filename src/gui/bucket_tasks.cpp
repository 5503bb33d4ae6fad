/*
 * Lists the objects of a bucket and deletes a list of objects with several threads, reporting
 * progress on the way. Both calls block until the work is done or has failed, so they belong on a
 * worker thread; Throttle lets the caller thin out the progress reports.
 */
#include "gui/bucket_tasks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include "vesk/threads/thread.h"

namespace gui {

bool Throttle::due() {
  auto now = std::chrono::steady_clock::now();
  // A refused call leaves last_ alone, so the gap runs from the last accepted one. Starting with
  // last_ empty and a gap of 250 ms, calls at 0, 100 and 260 ms give true, false, true.
  if (last_ && now - *last_ < gap_) return false;
  last_ = now;
  return true;
}

std::vector<vesk::aws::s3::Object> list_all_objects(vesk::aws::s3::Bucket& bucket,
                                                    const ProgressFn& progress) {
  std::vector<vesk::aws::s3::Object> objects;
  vesk::aws::s3::ObjectIterator listing = bucket.iter_objects();
  while (std::optional<vesk::aws::s3::Object> object = listing.next()) {
    objects.push_back(std::move(*object));
    progress(static_cast<std::int64_t>(objects.size()));
  }
  return objects;
}

namespace {

// What the deleting threads share. Lives on the caller's stack: the caller joins every thread
// before it goes, also when starting one of them fails.
struct DeleteRun {
  explicit DeleteRun(std::vector<vesk::aws::s3::Object>& to_delete) : objects(to_delete) {}

  std::vector<vesk::aws::s3::Object>& objects;
  std::atomic<std::size_t> next{0};
  std::atomic<std::int64_t> deleted{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::exception_ptr first_error;  // guarded by mutex

  void work() {
    while (!failed.load()) {
      // The atomic counter hands out each index once, so no two threads work on the same object.
      std::size_t index = next.fetch_add(1);
      if (index >= objects.size()) return;
      try {
        objects[index].remove();
        deleted.fetch_add(1);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!first_error) first_error = std::current_exception();
        failed.store(true);
      }
    }
  }
};

class JoinAll {
 public:
  explicit JoinAll(DeleteRun& run) : run_(run) {}
  JoinAll(const JoinAll&) = delete;
  JoinAll& operator=(const JoinAll&) = delete;
  ~JoinAll() {
    // When an exception is unwinding, the threads are told to stop after their current object; the
    // joins would otherwise wait for the whole deletion.
    if (std::uncaught_exceptions() > 0) run_.failed.store(true);
    for (const auto& thread : threads) thread->join();
  }
  std::vector<vesk::threads::Thread::Ptr> threads;

 private:
  DeleteRun& run_;
};

}  // namespace

void delete_objects(std::vector<vesk::aws::s3::Object>& objects, std::size_t workers,
                    const ProgressFn& progress, std::chrono::milliseconds tick) {
  DeleteRun run(objects);
  {
    JoinAll joined(run);
    // Four workers and two objects give two threads, zero workers count as one, and an empty list
    // starts none.
    const std::size_t count = std::min(std::max<std::size_t>(workers, 1), objects.size());
    for (std::size_t i = 0; i < count; ++i) {
      // Started here, each thread carries a frozen clone of this thread's configured state.
      auto thread = vesk::threads::Thread::create([&run] { run.work(); }, "bucket-delete");
      joined.threads.push_back(thread->start());
    }
    const double seconds = std::chrono::duration<double>(tick).count();
    // Progress is called on this thread only, each time a join times out after one tick.
    for (const auto& thread : joined.threads) {
      while (!thread->join(seconds)) progress(run.deleted.load());
    }
  }
  progress(run.deleted.load());
  // Every thread has been joined, so first_error can be read without the mutex.
  if (run.first_error) std::rethrow_exception(run.first_error);
}

}  // namespace gui
