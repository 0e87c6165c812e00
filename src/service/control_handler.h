// The routine through which the service manager delivers controls. It runs on
// the dispatching (main) thread and touches nothing of the rest of the service
// but the status handle (service_status.h).
#pragma once

#include <cstdint>

namespace orvane::service {

// Stop answers 0 and, on a thread of its own, records the stop, writes out the
// record (at most a second), reports the service stopped (exit code 0), then
// ends the process at once with status 0; Interrogate
// answers 0; every other code answers 120 (not implemented).
std::uint32_t control_handler(std::uint32_t control, std::uint32_t event_type, void* event_data,
                              void* context);

}  // namespace orvane::service
