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

namespace orvane::service {

namespace {

// Registration or status failures are discarded without output: the service
// then simply never serves, and the manager still shows the last status.
void run_service(control::ControlRuntime& runtime) {
  Result<platform::ServiceStatusHandle> handle =
      platform::register_control_handler(SERVICE_NAME, control_handler);
  if (!handle) {
    return;
  }
  platform::ServiceStatus running;
  running.service_type = platform::SERVICE_WIN32_OWN_PROCESS_TYPE;
  running.current_state = platform::SERVICE_RUNNING_STATE;
  running.controls_accepted = platform::SERVICE_ACCEPT_STOP_FLAG;
  // Reported before the listener exists: the only status report ever made.
  if (!platform::report_service_status(*handle, running)) {
    return;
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

// The start arguments are received and released unread.
void service_main(std::vector<std::string> /*arguments*/) {
  platform::tune_service_heap();
  record::record_service_started();
  Result<std::unique_ptr<control::ControlRuntime>> built = control::make_control_runtime();
  if (!built) {
    return;
  }
  std::unique_ptr<control::ControlRuntime> runtime = std::move(built).value();
  platform::tune_service_scheduling();  // the runtime's threads exist now
  run_service(*runtime);
  // Reached only when the server has ended: the runtime is shut down and the
  // process stays in the dispatcher with nothing listening.
  runtime.reset();
}

}  // namespace orvane::service
