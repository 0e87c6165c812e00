#include "service/service_main.h"

#include <cstdio>

#include "control/server/control_runtime.h"
#include "control/server/control_server.h"
#include "platform/heap.h"
#include "platform/scheduling.h"
#include "platform/service_manager.h"
#include "record/service_record.h"
#include "service/control_handler.h"
#include "service/service_identity.h"
#include "service/service_status.h"

namespace orvane::service {

namespace {

// The reason a stop with ERROR_SERVICE_SPECIFIC_ERROR gives: the runtime (its
// threads, its I/O contexts) could not be built.
inline constexpr std::uint32_t RUNTIME_NOT_BUILT = 1;

// Reported running before the listener exists: the service is then served for
// the rest of the process's life. A listener that cannot be opened ends the
// process without a stop report, so that the manager counts it as failed and
// its recovery may start the service again.
void run_service(control::ControlRuntime& runtime, platform::ServiceStatusHandle handle) {
  if (!platform::report_service_status(handle, running_status())) {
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

// The start arguments are received and released unread. The control handler
// is registered before the runtime is built, so that a runtime that cannot be
// built is reported as a stop with its reason rather than leaving the manager
// waiting on a start that never ends. Registration failures are discarded
// without output: there is no handle to report through.
void service_main(std::vector<std::string> /*arguments*/) {
  Result<platform::ServiceStatusHandle> handle =
      platform::register_control_handler(SERVICE_NAME, control_handler);
  if (!handle) {
    return;
  }
  set_status_handle(*handle);
  platform::tune_service_heap();
  record::record_service_started();
  Result<std::unique_ptr<control::ControlRuntime>> built = control::make_control_runtime();
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().text.c_str());
    std::fflush(stderr);
    report_status(stopped_status(platform::SERVICE_SPECIFIC_ERROR_CODE, RUNTIME_NOT_BUILT));
    return;
  }
  std::unique_ptr<control::ControlRuntime> runtime = std::move(built).value();
  platform::tune_service_scheduling();  // the runtime's threads exist now
  run_service(*runtime, *handle);
  // Reached only when the server has ended: the runtime is shut down and the
  // process stays in the dispatcher with nothing listening.
  runtime.reset();
}

}  // namespace orvane::service
