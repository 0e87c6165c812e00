// The asynchronous runtime of the control server: one worker thread per
// logical processor, each running its own I/O context, with every connection
// kept on one of them for its whole life (so a connection's handlers never run
// at the same time and need neither strand nor lock); and a separate pool for
// the handlers that block (on the core's lock, process creation and the end of
// a core), so that a slow start never holds up a ping; its threads start on
// demand and end when idle.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "bounds.h"
#include "common/result.h"
#include "control/session/blocking_pool.h"

namespace orvane::control {

struct ControlRuntime {
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  std::vector<std::unique_ptr<boost::asio::io_context>> workers;
  std::vector<WorkGuard> keep_alive;
  std::vector<std::thread> worker_threads;
  std::atomic<std::size_t> next_worker{0};
  BlockingPool blocking{BLOCKING_THREADS};

  explicit ControlRuntime(unsigned worker_count);
  // Drops every task still alive and ends the threads.
  ~ControlRuntime();

  // The worker that takes the next connection, round robin.
  boost::asio::io_context& pick_worker();
};

Result<std::unique_ptr<ControlRuntime>> make_control_runtime();

}  // namespace orvane::control
