// The broken-down UTC time of a moment, for the Date header. Thread-safe.
#pragma once

#include <ctime>

namespace orvane::platform {

std::tm utc_time(std::time_t moment);

}  // namespace orvane::platform
