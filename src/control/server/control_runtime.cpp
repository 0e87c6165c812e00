#include "control/server/control_runtime.h"

#include <exception>
#include <string>

#include "heap/heap_trim.h"

namespace orvane::control {

ControlRuntime::ControlRuntime(unsigned worker_count) {
  workers.reserve(worker_count);
  keep_alive.reserve(worker_count);
  worker_threads.reserve(worker_count);
  for (unsigned i = 0; i < worker_count; ++i) {
    // One thread per context: the context can skip the locking that sharing
    // it between threads would need.
    workers.push_back(std::make_unique<boost::asio::io_context>(1));
    keep_alive.emplace_back(workers.back()->get_executor());
  }
  start_heap_trim(*workers.front());
  for (auto& worker : workers) {
    worker_threads.emplace_back([context = worker.get()] { context->run(); });
  }
}

ControlRuntime::~ControlRuntime() {
  keep_alive.clear();
  for (auto& worker : workers) {
    worker->stop();
  }
  for (std::thread& thread : worker_threads) {
    thread.join();
  }
  stop_heap_trim();
  // The blocking pool, a member, drops its queue and waits for its threads.
}

boost::asio::io_context& ControlRuntime::pick_worker() {
  return *workers[next_worker.fetch_add(1, std::memory_order_relaxed) % workers.size()];
}

Result<std::unique_ptr<ControlRuntime>> make_control_runtime() {
  unsigned worker_count = std::thread::hardware_concurrency();
  if (worker_count == 0) {
    worker_count = 1;
  }
  try {
    return std::make_unique<ControlRuntime>(worker_count);
  } catch (const std::exception& e) {
    return Error{std::string("cannot build the runtime: ") + e.what()};
  }
}

}  // namespace orvane::control
