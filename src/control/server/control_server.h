// The control server: the listener on the control API's endpoint and its accept loop,
// which runs on the calling (service) thread while the connections run on the
// runtime's workers.
#pragma once

#include "bounds.h"
#include "common/result.h"
#include "control/server/control_runtime.h"

namespace orvane::control {

// Builds the routes, opens the listener and serves until the process ends.
// Fails with "error binding to ADDRESS:PORT: ..." when the listener cannot
// be opened; completes without error only if an accepted connection's local
// address cannot be read.
Result<void> serve_control_api(ControlRuntime& runtime);

}  // namespace orvane::control
