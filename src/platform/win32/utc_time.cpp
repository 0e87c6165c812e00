#include "platform/utc_time.h"

namespace orvane::platform {

std::tm utc_time(std::time_t moment) {
  std::tm parts{};
  // The C runtime's reentrant form; the arguments are in the other order.
  gmtime_s(&parts, &moment);
  return parts;
}

}  // namespace orvane::platform
