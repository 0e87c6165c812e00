#include "control/session/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "deadline.h"

namespace orvane::control {
namespace {

using namespace std::chrono_literals;
using e2e::Deadline;
using e2e::wait_until;

// Tasks that block until the gate opens, counting how many run at once.
struct Gate {
  std::mutex lock;
  std::condition_variable opened_cv;
  bool opened = false;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};

  auto task() {
    return [this] {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::unique_lock guard(lock);
      opened_cv.wait(guard, [this] { return opened; });
      --running;
      ++done;
    };
  }
  void open() {
    std::lock_guard guard(lock);
    opened = true;
    opened_cv.notify_all();
  }
};

TEST(BlockingPool, StartsThreadsOnDemandUpToTheBoundAndEndsThemWhenIdle) {
  BlockingPool pool(3, 100ms);
  EXPECT_EQ(pool.threads(), 0U);  // nothing up front

  Gate gate;
  for (int i = 0; i < 5; ++i) {
    pool.post(gate.task());
  }
  // Three block at once, each on a thread of its own; the other two wait.
  ASSERT_TRUE(wait_until(Deadline::in(5000ms), [&] { return gate.running.load() == 3; }));
  EXPECT_EQ(pool.threads(), 3U);
  gate.open();
  ASSERT_TRUE(wait_until(Deadline::in(5000ms), [&] { return gate.done.load() == 5; }));
  EXPECT_EQ(gate.most.load(), 3);

  // Idle threads end after their lifetime; the next task starts one again.
  ASSERT_TRUE(wait_until(Deadline::in(5000ms), [&] { return pool.threads() == 0; }));
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  ASSERT_TRUE(wait_until(Deadline::in(5000ms), [&] { return ran.load(); }));
}

TEST(BlockingPool, ReusesAnIdleThreadRatherThanStartingAnother) {
  BlockingPool pool(8, 10s);
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    ASSERT_TRUE(wait_until(Deadline::in(5000ms), [&] { return ran.load(); }));
    // The thread is free again only once it waits for the next task; one
    // posted before that rightly finds none free and starts another.
    ASSERT_TRUE(wait_until(Deadline::in(5000ms), [&] { return pool.idle_threads() == 1; }));
  }
  EXPECT_EQ(pool.threads(), 1U);
}

TEST(BlockingPool, EndingWaitsForTheRunningTask) {
  Gate gate;
  std::thread opener;
  {
    BlockingPool pool(1, 10s);
    pool.post(gate.task());
    ASSERT_TRUE(wait_until(Deadline::in(5000ms), [&] { return gate.running.load() == 1; }));
    // Opens, most likely, while the pool is ending, which must wait for the task.
    opener = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      gate.open();
    });
  }
  opener.join();
  EXPECT_EQ(gate.done.load(), 1);
}

// No thread can be made: a task still runs, on a pool thread that is busy
// when there is one, else at once on the caller's thread, never dropped.
TEST(BlockingPool, RunsEveryTaskWhenNoThreadCanBeMade) {
  std::atomic<bool> can_start{true};
  BlockingPool pool(4, 10s, [&](std::function<void()> body) {
    return can_start.load() && BlockingPool::start_detached_thread(std::move(body));
  });

  can_start = false;
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  pool.post([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, caller) << "with no thread at all, the caller runs it";
  EXPECT_EQ(pool.threads(), 0U);

  // One thread, busy; the next task cannot have another and waits for it.
  can_start = true;
  Gate gate;
  pool.post(gate.task());
  ASSERT_TRUE(wait_until(Deadline::in(5000ms), [&] { return gate.running.load() == 1; }));
  can_start = false;
  std::atomic<bool> queued_ran{false};
  pool.post([&] { queued_ran = true; });
  EXPECT_FALSE(queued_ran.load());
  gate.open();
  ASSERT_TRUE(wait_until(Deadline::in(5000ms), [&] { return queued_ran.load(); }));
  EXPECT_EQ(pool.threads(), 1U);
}

}  // namespace
}  // namespace orvane::control
