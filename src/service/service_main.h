// The service's run: service_main is the entry the service manager runs; it
// builds the runtime and blocks on run_service, which reports the service
// ready once and serves the control API for the rest of the process's life.
// A stop asked for by the manager is recorded, reported and ends the process
// at once, leaving a running core running. Runs on the thread the service
// manager made; the stop on the thread the manager delivers it on.
#pragma once

#include <string>
#include <vector>

namespace orvane::service {

void service_main(std::vector<std::string> arguments);

}  // namespace orvane::service
