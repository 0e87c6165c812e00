// The status records the service reports to the service manager, and the one
// status handle they are reported through. The handle is set once, by
// service_main right after it registered the control handler, and read by the
// control handler on the dispatching thread; it is an atomic, so either thread
// may use it.
#pragma once

#include <cstdint>

#include "platform/service_manager.h"

namespace orvane::service {

// Running, accepting Stop only; reported once, before the listener opens.
platform::ServiceStatus running_status();

// Stopped. `win32_exit_code` 0 says the service ended as asked; any other code
// says why it could not run (with ERROR_SERVICE_SPECIFIC_ERROR, 1066, the
// reason is `service_specific_exit_code`).
platform::ServiceStatus stopped_status(std::uint32_t win32_exit_code,
                                       std::uint32_t service_specific_exit_code);

void set_status_handle(platform::ServiceStatusHandle handle);

// Reports `status` through the handle set above; does nothing before it is set.
void report_status(const platform::ServiceStatus& status);

}  // namespace orvane::service
