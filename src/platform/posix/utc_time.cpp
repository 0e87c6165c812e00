#include "platform/utc_time.h"

namespace orvane::platform {

std::tm utc_time(std::time_t moment) {
  std::tm parts{};
  gmtime_r(&moment, &parts);
  return parts;
}

}  // namespace orvane::platform
