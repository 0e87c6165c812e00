// The Service Control Manager's side of the service's life: the status records
// the service reports and the control handler's answer to each control code.
// The records are plain values; handle_control runs on the dispatching (main)
// thread, as the manager calls the handler.
#pragma once

#include <windows.h>

#include "platform/service_manager.h"

namespace orvane::platform {

// Own process, running, accepting Stop only; exit codes, checkpoint and wait
// hint 0. The manager keeps it until the next report.
SERVICE_STATUS running_status();

// Stop under way: no control accepted any more, and a wait hint the stop
// keeps well within (the record's last lines wait at most a second).
SERVICE_STATUS stop_pending_status();

// Stopped with exit code 0: the service ended as asked, so the manager runs
// no recovery.
SERVICE_STATUS stopped_status();

// Stopped with ERROR_SERVICE_SPECIFIC_ERROR and `reason` as the service's
// own code: the service could not run.
SERVICE_STATUS start_failed_status(DWORD reason);

// How the handler reports a status record (SetServiceStatus in the service).
using StatusReport = void (*)(const SERVICE_STATUS& status);

// Stop reports stop-pending, as the manager expects of the handler, then
// starts `on_stop` on a thread of its own and answers NO_ERROR. That thread
// waits for the handler's last step before it runs, so the stopped report
// that `on_stop` makes follows the answer: a manager may hold the service's
// record until the handler has answered and drop a report made meanwhile
// (Wine's does). Should no thread be available, `on_stop` runs here.
// Interrogate answers NO_ERROR: the manager keeps the record last reported.
// Every other code answers ERROR_CALL_NOT_IMPLEMENTED.
DWORD handle_control(DWORD control, StopRoutine on_stop, StatusReport report);

}  // namespace orvane::platform
