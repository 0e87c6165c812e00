#include "service/service_main.h"

#include <cstdio>

#include "control/server/control_runtime.h"
#include "control/server/control_server.h"
#include "platform/heap.h"
#include "platform/scheduling.h"
#include "platform/service_manager.h"
#include "record/service_record.h"
#include "service/service_identity.h"

namespace orvane::service {

namespace {

// The reason the service gives when it cannot run: the runtime (its threads,
// its I/O contexts) could not be built.
inline constexpr std::uint32_t RUNTIME_NOT_BUILT = 1;

// No orderly stop: the stop is recorded and reported, then the process ends at
// once; connections are cut off and a running core keeps running, outliving
// the service. The report makes the end one the manager asked for (no
// recovery runs); any other end of the process reports nothing and stays a
// failure.
[[noreturn]] void stop_service() {
  record::record_service_stopping();
  record::flush_service_record();  // waits at most a second
  platform::report_stopped();
  platform::exit_process(0);
}

// Reported ready before the listener exists: the service is then served for
// the rest of the process's life. A listener that cannot be opened ends the
// process without a stop report, so that the manager counts it as failed and
// its recovery may start the service again.
void run_service(control::ControlRuntime& runtime) {
  if (!platform::report_ready()) {
    return;  // discarded without output: nothing is served
  }
  Result<void> served = control::serve_control_api(runtime);
  if (!served) {
    record::record_bind_failed(served.error().text);
    record::flush_service_record();
    std::fprintf(stderr, "%s\n", served.error().text.c_str());
    std::fflush(stderr);
    platform::exit_process(1);
  }
}

}  // namespace

// The start arguments are received and released unread. Stop is accepted
// before the runtime is built, so that a runtime that cannot be built is
// reported with its reason rather than leaving the manager waiting on a start
// that never ends. A failure to accept stop is discarded without output: the
// manager cannot be told anything.
void service_main(std::vector<std::string> /*arguments*/) {
  if (!platform::accept_stop(SERVICE_NAME, stop_service)) {
    return;
  }
  platform::tune_service_heap();
  record::record_service_started();
  Result<std::unique_ptr<control::ControlRuntime>> built = control::make_control_runtime();
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().text.c_str());
    std::fflush(stderr);
    platform::report_start_failed(RUNTIME_NOT_BUILT);
    return;
  }
  std::unique_ptr<control::ControlRuntime> runtime = std::move(built).value();
  platform::tune_service_scheduling();  // the runtime's threads exist now
  run_service(*runtime);
  // Reached only when the server has ended: the runtime is shut down and the
  // process is left to the service manager's side (platform/service_manager.h).
  runtime.reset();
}

}  // namespace orvane::service
