// The service manager as the service host sees it: dispatch of the one service,
// registration of its control handler, the status report and the process exit.
// On Windows this is the Service Control Manager; on Linux a thin layer over the
// systemd notification protocol, where signals arrive as controls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvane::platform {

// Control codes and status values, with the numbers the Windows service API gives them.
inline constexpr std::uint32_t SERVICE_CONTROL_STOP_CODE = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE_CODE = 4;
inline constexpr std::uint32_t SERVICE_CONTROL_PARAMCHANGE_CODE = 6;
inline constexpr std::uint32_t NO_ERROR_CODE = 0;
inline constexpr std::uint32_t CALL_NOT_IMPLEMENTED_CODE = 120;
inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS_TYPE = 0x10;
inline constexpr std::uint32_t SERVICE_STOPPED_STATE = 1;
inline constexpr std::uint32_t SERVICE_RUNNING_STATE = 4;
inline constexpr std::uint32_t SERVICE_SPECIFIC_ERROR_CODE = 1066;
inline constexpr std::uint32_t SERVICE_ACCEPT_STOP_FLAG = 1;

// The routine the manager runs on a thread of its own once the process has
// been dispatched; it receives the service's start arguments.
using ServiceEntry = void (*)(std::vector<std::string> arguments);

// The control handler, in the form the Windows service API calls it.
using ControlHandler = std::uint32_t (*)(std::uint32_t control, std::uint32_t event_type,
                                         void* event_data, void* context);

struct ServiceStatusHandle {
  std::uintptr_t value = 0;
};

struct ServiceStatus {
  std::uint32_t service_type = 0;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
};

// Hands the calling thread to the service manager for the life of the service.
// Fails when the process was not started by a service manager.
Result<void> dispatch_service(std::string_view service_name, ServiceEntry entry);

// From here on controls reach the handler on the dispatching thread.
Result<ServiceStatusHandle> register_control_handler(std::string_view service_name,
                                                     ControlHandler handler);

Result<void> report_service_status(ServiceStatusHandle handle, const ServiceStatus& status);

// Flushes standard output and ends the process at once; no other clean-up runs.
[[noreturn]] void exit_process(int status);

}  // namespace orvane::platform
