#include "control/server/blocking_pool.h"

#include <system_error>
#include <thread>

#include "platform/scheduling.h"

namespace orvane::control {

BlockingPool::~BlockingPool() {
  std::unique_lock lock(lock_);
  stopping_ = true;
  queue_.clear();
  work_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(lock_);
  return threads_;
}

void BlockingPool::enqueue(std::unique_ptr<AnyTask> task) {
  std::lock_guard lock(lock_);
  if (stopping_) {
    return;
  }
  queue_.push_back(std::move(task));
  // A waiting thread takes it; a new thread only when every one is busy, so
  // a slow task never holds up the next while fewer than the bound run.
  if (idle_ >= queue_.size()) {
    work_.notify_one();
    return;
  }
  if (threads_ >= max_threads_) {
    return;  // the next thread to finish takes it
  }
  try {
    std::thread([this] { serve(); }).detach();
    ++threads_;
  } catch (const std::system_error&) {
    // No thread now: the task waits for one that is running, if any.
    if (threads_ == 0) {
      queue_.pop_back();
    }
  }
}

void BlockingPool::serve() {
  // Woken for each task like the workers, so scheduled like them.
  platform::tune_this_thread_scheduling();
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
