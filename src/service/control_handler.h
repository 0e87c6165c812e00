// The routine through which the service manager delivers controls. It runs on
// the dispatching (main) thread, keeps no state and touches nothing of the rest
// of the service.
#pragma once

#include <cstdint>

namespace orvane::service {

// Stop records the stop, writes out the record (at most a second) and ends
// the process with status 0 and does not return; Interrogate
// answers 0; every other code answers 120 (not implemented).
std::uint32_t control_handler(std::uint32_t control, std::uint32_t event_type, void* event_data,
                              void* context);

}  // namespace orvane::service
