// The one identity of the service towards the service manager.
#pragma once

#include <string_view>

namespace orvane::service {

inline constexpr std::string_view SERVICE_NAME = "OrvaneHelperService";

}  // namespace orvane::service
