#include "service/control_handler.h"

#include "platform/service_manager.h"
#include "record/service_record.h"

namespace orvane::service {

std::uint32_t control_handler(std::uint32_t control, std::uint32_t, void*, void*) {
  switch (control) {
    case platform::SERVICE_CONTROL_STOP_CODE:
      // No orderly stop: connections are cut off and a running core keeps
      // running, outliving the service. The record's last lines are written
      // first (waiting at most a second).
      record::record_service_stopping();
      record::flush_service_record();
      platform::exit_process(0);
    case platform::SERVICE_CONTROL_INTERROGATE_CODE:
      // The manager keeps the one status reported: running.
      return platform::NO_ERROR_CODE;
    default:
      return platform::CALL_NOT_IMPLEMENTED_CODE;
  }
}

}  // namespace orvane::service
