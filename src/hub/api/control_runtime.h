// The asynchronous runtime of the control server: one worker thread per
// logical processor for the connections, and a separate pool for the handlers
// that block (on the core's lock, process creation and the end of a core), so
// that a slow start never holds up a ping.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/result.h"

namespace orvane::hub {

inline constexpr unsigned BLOCKING_THREADS = 8;

struct ControlRuntime {
  boost::asio::io_context workers;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      keep_alive;
  std::vector<std::thread> worker_threads;
  boost::asio::thread_pool blocking{BLOCKING_THREADS};

  explicit ControlRuntime(unsigned worker_count);
  // Drops every task still alive and ends the threads.
  ~ControlRuntime();
};

Result<std::unique_ptr<ControlRuntime>> make_control_runtime();

}  // namespace orvane::hub
