// What a route yields when it does not accept a request, how the rejections of
// the routes tried in turn are combined, and the reply made from them. Pure.
#pragma once

#include <memory>
#include <string>

#include "control/api/control_request.h"

namespace orvane::control {

enum class RejectionKind {
  HostNotAllowed,          // 403: the request names a host other than this machine's loopback
  FromWebPage,             // 403: a browser sent it on behalf of a web page
  PathMismatch,            // carries nothing; dropped when combined
  MethodMismatch,          // 405
  UnsupportedContentType,  // 415
  BodyTooLarge,            // 413: the start body passed its cap
  BodyReadFailed,          // 400, with the transport's description
  BodyDecodeFailed,        // 400, with the decoder's description and place
};

struct Rejection {
  RejectionKind kind = RejectionKind::PathMismatch;
  std::string detail;  // the description carried by the body failures
};

// Either one rejection or a pair (newer, older) of combined rejections.
struct RouteRejection {
  Rejection single;
  std::shared_ptr<const RouteRejection> newer;  // set only for a pair
  std::shared_ptr<const RouteRejection> older;

  static RouteRejection of(Rejection rejection);
  bool is_pair() const { return newer != nullptr; }
};

// Combines the rejection of the route just tried (newer) with the rejections
// collected so far (older, absent for the first route).
RouteRejection combine_rejections(RouteRejection newer, const RouteRejection* older);

// The rejection that decides the reply: a method mismatch yields to any other
// kind; among the others the higher status wins, the newer one on a tie.
const Rejection& preferred_rejection(const RouteRejection& rejection);

unsigned rejection_status(RejectionKind kind);
Reply rejection_reply(const RouteRejection& rejection);

}  // namespace orvane::control
