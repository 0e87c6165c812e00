#include "service/control_handler.h"

#include "platform/service_manager.h"
#include "service/service_status.h"

namespace orvane::service {

std::uint32_t control_handler(std::uint32_t control, std::uint32_t, void*, void*) {
  switch (control) {
    case platform::SERVICE_CONTROL_STOP_CODE:
      // The manager counts a service that ends without reporting stopped as
      // failed, and would run its recovery (restart it) after a stop that was
      // asked for; so stopped, exit code 0, is reported first. Then the
      // process ends at once, as before: no orderly stop, connections are cut
      // off and a running core keeps running, outliving the service. Any other
      // end of the process reports nothing and stays a failure.
      report_status(stopped_status(platform::NO_ERROR_CODE, 0));
      platform::exit_process(0);
    case platform::SERVICE_CONTROL_INTERROGATE_CODE:
      // The manager keeps the one status reported: running.
      return platform::NO_ERROR_CODE;
    default:
      return platform::CALL_NOT_IMPLEMENTED_CODE;
  }
}

}  // namespace orvane::service
