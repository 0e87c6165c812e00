#include "hub/api/control_runtime.h"

#include <exception>
#include <string>

namespace orvane::hub {

ControlRuntime::ControlRuntime(unsigned worker_count)
    : workers(static_cast<int>(worker_count)), keep_alive(workers.get_executor()) {
  worker_threads.reserve(worker_count);
  for (unsigned i = 0; i < worker_count; ++i) {
    worker_threads.emplace_back([this] { workers.run(); });
  }
}

ControlRuntime::~ControlRuntime() {
  keep_alive.reset();
  workers.stop();
  for (std::thread& thread : worker_threads) {
    thread.join();
  }
  blocking.stop();
  blocking.join();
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

}  // namespace orvane::hub
