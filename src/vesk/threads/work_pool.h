// A pool of CPU worker threads for short, independent jobs (compressing one block, hashing one
// piece): submit() hands a job to the pool and answers a std::future of its result; an exception
// escaping the job is rethrown by the future's get().
//
//   std::future<Bytes> piece = WorkPool::shared().submit([data] { return compress(data); });
//   ...
//   out += piece.get();
//
// Jobs start in the order they were submitted. The queue is bounded: submit() waits while
// `capacity` jobs are waiting, so a fast producer cannot pile up work (and the memory it holds).
// A job submitted from one of the pool's own workers while the queue is full, and any job
// submitted after shutdown(), runs at once on the submitting thread instead: neither can wait
// for a worker that may never come.
//
// Jobs run on plain threads without a context state: they must only compute on what they were
// given (no context services, no GUI calls, no logging that needs a state).
//
// Destruction (and shutdown()) lets the workers finish every job already queued, so no future is
// left without a result, and joins them. All members are safe for concurrent use.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace vesk::threads {

class WorkPool {
 public:
  // `threads` workers (at least one); `capacity` waiting jobs at most (0: four per worker).
  explicit WorkPool(size_t threads, size_t capacity = 0);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // The process-wide pool: one worker per processor the process may use, started on first use,
  // shut down at exit (std::atexit). It is never destroyed, so late users still work: their jobs
  // then run on their own threads.
  static WorkPool& shared();

  size_t size() const { return threads_; }

  template <typename F>
  std::future<std::invoke_result_t<F>> submit(F fn) {
    using Result = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
    std::future<Result> result = task->get_future();
    enqueue([task] { (*task)(); });
    return result;
  }

  // Finishes the queued jobs and joins the workers; later jobs run on the submitting thread.
  // Idempotent.
  void shutdown();

 private:
  using Job = std::function<void()>;

  void enqueue(Job job);
  void work();
  bool on_worker() const;

  const size_t threads_;
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable jobs_cv_;   // a job was queued, or shutdown began
  std::condition_variable space_cv_;  // a job was taken from the queue
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;  // guarded by mutex_ until shutdown takes them
};

}  // namespace vesk::threads
