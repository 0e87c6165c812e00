// The service's run: service_main is the entry routine the dispatcher names; it
// builds the runtime and blocks on run_service, which registers the control
// handler, reports the service running once and serves the control API for the
// rest of the process's life. Runs on the thread the service manager made.
#pragma once

#include <string>
#include <vector>

namespace orvane::service {

void service_main(std::vector<std::string> arguments);

}  // namespace orvane::service
