// The ways the control API refuses a request, and the reply to each. Pure.
#pragma once

#include <string_view>

#include "control/api/control_request.h"

namespace orvane::control {

enum class RouteRejection {
  HostNotAllowed,          // 403: the request names a host other than this machine's loopback
  FromWebPage,             // 403: a browser sent it on behalf of a web page
  NoRoute,                 // 405: no route has this method and first path segment
  UnsupportedContentType,  // 415
  BodyTooLarge,            // 413: the start body passed its cap
  BodyReadFailed,          // 400, with the transport's description
  BodyDecodeFailed,        // 400, with the decoder's description and place
};

// The reply that refuses a request. `detail` follows its text: the
// description the body failures carry, empty for the others.
Reply rejection_reply(RouteRejection rejection, std::string_view detail = {});

}  // namespace orvane::control
