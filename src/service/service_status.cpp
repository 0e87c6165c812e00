#include "service/service_status.h"

#include <atomic>

namespace orvane::service {

namespace {

// 0 until the control handler is registered.
std::atomic<std::uintptr_t> status_handle{0};

}  // namespace

platform::ServiceStatus running_status() {
  platform::ServiceStatus running;
  running.service_type = platform::SERVICE_WIN32_OWN_PROCESS_TYPE;
  running.current_state = platform::SERVICE_RUNNING_STATE;
  running.controls_accepted = platform::SERVICE_ACCEPT_STOP_FLAG;
  return running;
}

platform::ServiceStatus stopped_status(std::uint32_t win32_exit_code,
                                       std::uint32_t service_specific_exit_code) {
  platform::ServiceStatus stopped;
  stopped.service_type = platform::SERVICE_WIN32_OWN_PROCESS_TYPE;
  stopped.current_state = platform::SERVICE_STOPPED_STATE;
  stopped.win32_exit_code = win32_exit_code;
  stopped.service_specific_exit_code = service_specific_exit_code;
  return stopped;
}

void set_status_handle(platform::ServiceStatusHandle handle) { status_handle.store(handle.value); }

void report_status(const platform::ServiceStatus& status) {
  const std::uintptr_t handle = status_handle.load();
  if (handle == 0) {
    return;
  }
  // A failed report changes nothing the caller could act on: the process is
  // about to end, or keeps serving, either way.
  (void)platform::report_service_status(platform::ServiceStatusHandle{handle}, status);
}

}  // namespace orvane::service
