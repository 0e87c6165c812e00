// The check every request passes before any route is tried: the API is for
// programs on this machine, so a request that a browser sends on behalf of a
// web page, or that names another host (DNS rebinding), is refused. Pure.
#pragma once

#include <optional>
#include <string_view>

#include "control/api/control_request.h"
#include "control/api/request_target.h"
#include "control/api/route_rejection.h"

namespace orvane::control {

// True for 127.0.0.1, localhost and [::1], each with or without ":" and the
// control API's port, without regard to case.
bool is_allowed_host(std::string_view host);

// Nothing when the request may go on to the routes; otherwise the refusal.
// The host screened is the target's authority when it has one (RFC 9112
// 3.2.2: the Host header is then ignored), else the Host header. `target` is
// head.target taken apart, the same parts the routes then match.
std::optional<RouteRejection> screen_request(const RequestHead& head, const TargetParts& target);

// The same, taking head.target apart itself.
std::optional<RouteRejection> screen_request(const RequestHead& head);

}  // namespace orvane::control
