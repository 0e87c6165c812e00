// The threads where handlers that block run (on the core's lock, process
// creation, the end of a core): started when a task finds none free, at most
// `max_threads` at once, each ending after IDLE_THREAD_LIFETIME without work,
// so an idle service keeps none. A task is always run: when no thread is free
// and none can be started, it waits for a running one, or runs at once on the
// caller's thread if the pool has none. Its threads are named
// BLOCKING_THREAD_NAME, so that what counts the service's threads can tell
// them apart. post() is for any thread; the pool must outlive every post(),
// and its destructor waits for its threads to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace orvane::control {

inline constexpr auto IDLE_THREAD_LIFETIME = std::chrono::seconds(10);
inline constexpr const char* BLOCKING_THREAD_NAME = "orvane-blocking";

class BlockingPool {
 public:
  using Lifetime = std::chrono::steady_clock::duration;
  // Starts a detached thread that runs its argument; false if none could be made.
  using ThreadStarter = std::function<bool(std::function<void()>)>;

  explicit BlockingPool(unsigned max_threads, Lifetime idle_lifetime = IDLE_THREAD_LIFETIME,
                        ThreadStarter start_thread = start_detached_thread);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Drops the tasks not yet started and waits for the running ones.
  ~BlockingPool();

  template <class Task>
  void post(Task&& task) {
    enqueue(std::make_unique<TaskOf<std::decay_t<Task>>>(std::forward<Task>(task)));
  }

  // The threads alive now, and those of them waiting for a task: for tests,
  // as which threads the pool keeps is its whole behaviour and no reply
  // shows it.
  std::size_t threads() const;
  std::size_t idle_threads() const;

  static bool start_detached_thread(std::function<void()> body);

 private:
  struct AnyTask {
    virtual ~AnyTask() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct TaskOf final : AnyTask {
    explicit TaskOf(F f) : f(std::move(f)) {}
    void run() override { f(); }
    F f;
  };

  void enqueue(std::unique_ptr<AnyTask> task);
  void serve();

  const unsigned max_threads_;
  const Lifetime idle_lifetime_;
  const ThreadStarter start_thread_;
  mutable std::mutex lock_;
  std::condition_variable work_;   // a task queued, or the pool ending
  std::condition_variable ended_;  // a thread ended
  std::deque<std::unique_ptr<AnyTask>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;  // threads waiting for a task
  bool stopping_ = false;
};

}  // namespace orvane::control
