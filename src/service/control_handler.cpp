#include "service/control_handler.h"

#include <system_error>
#include <thread>

#include "platform/service_manager.h"
#include "record/service_record.h"
#include "service/service_status.h"

namespace orvane::service {

namespace {

// The manager counts a service that ends without reporting stopped as failed,
// and would run its recovery (restart it) after a stop that was asked for; so
// stopped, exit code 0, is reported first. Then the process ends at once: no
// orderly stop, connections are cut off and a running core keeps running,
// outliving the service. Any other end of the process reports nothing and
// stays a failure.
[[noreturn]] void report_stopped_and_exit() {
  record::record_service_stopping();
  record::flush_service_record();  // waits at most a second
  report_status(stopped_status(platform::NO_ERROR_CODE, 0));
  platform::exit_process(0);
}

}  // namespace

std::uint32_t control_handler(std::uint32_t control, std::uint32_t, void*, void*) {
  switch (control) {
    case platform::SERVICE_CONTROL_STOP_CODE:
      // The report is made on a thread of its own, after the handler has
      // answered: a manager may hold the service's record until the answer
      // comes and drop a report made meanwhile (Wine's does). Should no
      // thread be available, the report is made here.
      try {
        std::thread(report_stopped_and_exit).detach();
      } catch (const std::system_error&) {
        report_stopped_and_exit();
      }
      return platform::NO_ERROR_CODE;
    case platform::SERVICE_CONTROL_INTERROGATE_CODE:
      // The manager keeps the one status reported: running.
      return platform::NO_ERROR_CODE;
    default:
      return platform::CALL_NOT_IMPLEMENTED_CODE;
  }
}

}  // namespace orvane::service
