// The control server: the listener on 127.0.0.1:47890 and its accept loop,
// which runs on the calling (service) thread while the connections run on the
// runtime's workers.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "hub/server/control_runtime.h"

namespace orvane::hub {

inline constexpr std::string_view CONTROL_API_ADDRESS = "127.0.0.1";
inline constexpr std::uint16_t CONTROL_API_PORT = 47890;
inline constexpr int CONTROL_API_BACKLOG = 128;

// Builds the routes, opens the listener and serves until the process ends.
// Fails with "error binding to 127.0.0.1:47890: ..." when the listener cannot
// be opened; completes without error only if an accepted connection's local
// address cannot be read.
Result<void> serve_control_api(ControlRuntime& runtime);

}  // namespace orvane::hub
