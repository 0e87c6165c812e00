#include "heap/heap_trim.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/heap.h"

namespace orvane {

namespace {

// Freed memory stays with the heap while work keeps coming (taking it back
// would only cost page faults) and goes back after this long without work.
constexpr auto QUIET_BEFORE_TRIM = std::chrono::seconds(1);

struct HeapTrim {
  std::atomic<bool> armed{false};
  std::atomic<bool> worked{false};  // work since the timer was last armed
  std::mutex worker_lock;           // over worker and timer's life
  boost::asio::io_context* worker = nullptr;
  std::unique_ptr<boost::asio::steady_timer> timer;  // used on the worker only
};

HeapTrim& heap_trim() {
  static HeapTrim state;
  return state;
}

void arm(HeapTrim& state) {
  state.timer->expires_after(QUIET_BEFORE_TRIM);
  state.timer->async_wait([&state](boost::system::error_code ec) {
    if (ec) {
      return;
    }
    if (state.worked.exchange(false, std::memory_order_relaxed)) {
      arm(state);  // still busy: look again a spell later
      return;
    }
    state.armed.store(false, std::memory_order_seq_cst);
    platform::trim_heap();
  });
}

}  // namespace

void start_heap_trim(boost::asio::io_context& worker) {
  HeapTrim& state = heap_trim();
  std::lock_guard lock(state.worker_lock);
  state.worker = &worker;
  state.timer = std::make_unique<boost::asio::steady_timer>(worker);
}

void stop_heap_trim() {
  HeapTrim& state = heap_trim();
  std::lock_guard lock(state.worker_lock);
  state.worker = nullptr;
  state.timer.reset();
}

void note_heap_work() {
  HeapTrim& state = heap_trim();
  if (state.armed.load(std::memory_order_relaxed)) {
    if (!state.worked.load(std::memory_order_relaxed)) {
      state.worked.store(true, std::memory_order_relaxed);
    }
    return;
  }
  if (state.armed.exchange(true, std::memory_order_seq_cst)) {
    state.worked.store(true, std::memory_order_relaxed);
    return;
  }
  std::lock_guard lock(state.worker_lock);
  if (state.worker == nullptr) {
    state.armed.store(false);
    return;
  }
  boost::asio::post(*state.worker, [&state] {
    std::lock_guard inner(state.worker_lock);
    if (state.timer) {
      arm(state);
    }
  });
}

}  // namespace orvane
