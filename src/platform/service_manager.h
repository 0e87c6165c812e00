// The service manager as the service sees it: the manager runs the service's
// entry, the service says when it is ready, the manager asks it to stop, and
// the service says that the stop it asked for is done. How each system's
// manager hears and says these things (the Service Control Manager's status
// records and control codes, the notification protocol and signals) is the
// business of platform/win32 and platform/posix alone.
//
// Threads: run_under_service_manager blocks the calling (main) thread for the
// life of the service; the entry runs on another thread; the stop routine is
// called on a thread where it may block and end the process. The reports may
// be made from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvane::platform {

// The service's entry: runs once, on a thread the manager makes, with the
// service's start arguments.
using ServiceEntry = void (*)(std::vector<std::string> arguments);

// What the service does when the manager asks it to stop. It ends the process
// (exit_process) and so never returns.
using StopRoutine = void (*)();

// Hands the calling thread to the service manager, which runs `entry` on a
// thread of its own. Fails when the process was not started by a service
// manager; otherwise returns only after the service has reported itself
// stopped or unable to run, or never.
Result<void> run_under_service_manager(std::string_view service_name, ServiceEntry entry);

// From here on a request of the manager to stop reaches `on_stop`; every other
// request is answered as the manager expects of a service that accepts only
// stop. Called once, by the entry, before any report.
Result<void> accept_stop(std::string_view service_name, StopRoutine on_stop);

// The service serves from now on. Reported once.
Result<void> report_ready();

// The stop the manager asked for is done and the process ends next, so the
// manager counts the end as asked for, not as a failure. An end of the process
// without this report stays a failure.
void report_stopped();

// The service cannot run; `reason` (not 0) is the service's own code for why.
void report_start_failed(std::uint32_t reason);

// Flushes standard output and ends the process at once; no other clean-up runs.
[[noreturn]] void exit_process(int status);

}  // namespace orvane::platform
