#include "control/session/blocking_pool.h"

#include <system_error>
#include <thread>

#include "platform/scheduling.h"
#include "platform/thread_name.h"

namespace orvane::control {

BlockingPool::BlockingPool(unsigned max_threads, Lifetime idle_lifetime, ThreadStarter start_thread)
    : max_threads_(max_threads),
      idle_lifetime_(idle_lifetime),
      start_thread_(std::move(start_thread)) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(lock_);
  stopping_ = true;
  queue_.clear();
  work_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

bool BlockingPool::start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(lock_);
  return threads_;
}

std::size_t BlockingPool::idle_threads() const {
  std::lock_guard lock(lock_);
  return idle_;
}

void BlockingPool::enqueue(std::unique_ptr<AnyTask> task) {
  {
    std::unique_lock lock(lock_);
    if (stopping_) {
      return;
    }
    queue_.push_back(std::move(task));
    // A waiting thread takes it; a new thread only when every one is busy, so
    // a slow task never holds up the next while fewer than the bound run.
    if (idle_ >= queue_.size()) {
      // Woken after the lock is let go: the pool's threads ask for short
      // time slices, so a thread woken under it would run at once, find the
      // lock still held and sleep again until it is released.
      lock.unlock();
      work_.notify_one();
      return;
    }
    if (threads_ >= max_threads_) {
      return;  // the next thread to finish takes it
    }
    // Counted before it runs, so that the destructor waits for it.
    ++threads_;
    if (start_thread_([this] { serve(); })) {
      return;
    }
    --threads_;
    if (threads_ > 0) {
      return;  // no thread now: a running one takes it when it is done
    }
    // No thread at all: run it here rather than never. The caller is held up
    // for as long as the task blocks, which beats a start never answered.
    task = std::move(queue_.back());
    queue_.pop_back();
  }
  task->run();
}

void BlockingPool::serve() {
  // Woken for each task like the workers, so scheduled like them.
  platform::tune_this_thread_scheduling();
  platform::name_this_thread(BLOCKING_THREAD_NAME);
  std::unique_lock lock(lock_);
  for (;;) {
    ++idle_;
    const bool woken =
        work_.wait_for(lock, idle_lifetime_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woken || stopping_) {
      break;
    }
    std::unique_ptr<AnyTask> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task->run();
    task.reset();  // its captures go on this thread, outside the lock
    lock.lock();
  }
  --threads_;
  ended_.notify_all();  // under the lock: the pool may be gone once it is released
}

}  // namespace orvane::control
