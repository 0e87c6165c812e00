#include "control/api/request_screen.h"

#include <array>
#include <string>

#include "bounds.h"
#include "common/ascii.h"

namespace orvane::control {

bool is_allowed_host(std::string_view host) {
  static constexpr std::array<std::string_view, 3> LOOPBACK_NAMES = {"127.0.0.1", "localhost",
                                                                     "[::1]"};
  static const std::string port_suffix = ":" + std::to_string(CONTROL_API_PORT);
  if (host.ends_with(port_suffix)) {
    host.remove_suffix(port_suffix.size());
  }
  for (std::string_view allowed : LOOPBACK_NAMES) {
    if (equals_ignoring_case(host, allowed)) {
      return true;
    }
  }
  return false;
}

std::optional<RouteRejection> screen_request(const RequestHead& head, const TargetParts& target) {
  std::optional<std::string_view> host = target.authority;
  if (!host && head.host) {
    host = *head.host;
  }
  if (host && !is_allowed_host(*host)) {
    return RouteRejection::HostNotAllowed;
  }
  // A page's fetch always carries one of these; native clients send neither
  // (a Sec-Fetch-Site of "none" is a user typing the address, not a page).
  if (head.has_origin || (head.sec_fetch_site && *head.sec_fetch_site != "none")) {
    return RouteRejection::FromWebPage;
  }
  return std::nullopt;
}

std::optional<RouteRejection> screen_request(const RequestHead& head) {
  return screen_request(head, parse_target(head.target));
}

}  // namespace orvane::control
