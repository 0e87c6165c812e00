#include "platform/win32/service_control.h"

#include <future>
#include <system_error>
#include <thread>

namespace orvane::platform {

namespace {

SERVICE_STATUS own_process_status(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  return status;
}

}  // namespace

SERVICE_STATUS running_status() {
  SERVICE_STATUS running = own_process_status(SERVICE_RUNNING);
  running.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  return running;
}

SERVICE_STATUS stop_pending_status() {
  SERVICE_STATUS pending = own_process_status(SERVICE_STOP_PENDING);
  pending.dwCheckPoint = 1;
  pending.dwWaitHint = 5000;
  return pending;
}

SERVICE_STATUS stopped_status() { return own_process_status(SERVICE_STOPPED); }

SERVICE_STATUS start_failed_status(DWORD reason) {
  SERVICE_STATUS stopped = own_process_status(SERVICE_STOPPED);
  stopped.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
  stopped.dwServiceSpecificExitCode = reason;
  return stopped;
}

DWORD handle_control(DWORD control, StopRoutine on_stop, StatusReport report) {
  switch (control) {
    case SERVICE_CONTROL_STOP: {
      report(stop_pending_status());
      std::promise<void> answered;
      try {
        std::thread([on_stop, answered_by = answered.get_future()] {
          answered_by.wait();
          on_stop();
        }).detach();
      } catch (const std::system_error&) {
        on_stop();
      }
      answered.set_value();
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

}  // namespace orvane::platform
