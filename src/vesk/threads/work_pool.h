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
// Stages that feed the pool from several threads at once (bodies decoded side by side) share its
// slots: try_slot() hands out at most 2 * size() at a time, each held while one job's data (its
// input, its result waiting to be collected) is in memory. A user without a slot codes on its own
// thread or collects its own results first, so the data of all users together stays bounded.
// Work that holds much memory while it runs, wherever it runs, takes a turn (take_turn()): at most
// size() + 1 such pieces of work run at once.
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
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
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

  // Room for one job's data, given back when the slot is destroyed. The pool must outlive it.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

   private:
    friend class WorkPool;
    explicit Slot(WorkPool* pool) : pool_(pool) {}
    WorkPool* pool_;
  };

  // A slot, or none while all are held.
  std::optional<Slot> try_slot();
  size_t slots_held() const;

  // A turn for work that holds much memory while it runs (decoding one block): at most size() + 1
  // at once, across the workers and any other threads, given back when the turn is destroyed.
  // take_turn() waits for one; a holder must not wait for anything else while it holds it.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    friend class WorkPool;
    explicit Turn(WorkPool* pool) : pool_(pool) {}
    WorkPool* pool_;
  };
  Turn take_turn();
  size_t turns_held() const;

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
  size_t slots_held_ = 0;             // guarded by mutex_
  size_t turns_held_ = 0;             // guarded by mutex_
  std::condition_variable turn_cv_;   // a turn was given back
};

}  // namespace vesk::threads
