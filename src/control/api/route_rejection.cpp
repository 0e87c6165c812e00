#include "control/api/route_rejection.h"

#include <string>

namespace orvane::control {

namespace {

struct Refusal {
  unsigned status;
  std::string_view text;  // the body failures' description follows it
};

Refusal refusal_of(RouteRejection rejection) {
  switch (rejection) {
    case RouteRejection::HostNotAllowed:
      return {403, "Request host is not allowed"};
    case RouteRejection::FromWebPage:
      return {403, "Requests from web pages are not allowed"};
    case RouteRejection::NoRoute:
      return {405, "HTTP method not allowed"};  // also for a path no route has: never 404
    case RouteRejection::UnsupportedContentType:
      return {415, "The request's content-type is not supported"};
    case RouteRejection::BodyTooLarge:
      return {413, "Request body is too large"};
    case RouteRejection::BodyReadFailed:
      return {400, "Request body read error: "};
    case RouteRejection::BodyDecodeFailed:
      return {400, "Request body deserialize error: "};
  }
  return {500, ""};  // not reached: every rejection is named above
}

}  // namespace

Reply rejection_reply(RouteRejection rejection, std::string_view detail) {
  const Refusal refusal = refusal_of(rejection);
  Reply reply;
  reply.status = refusal.status;
  reply.body.reserve(refusal.text.size() + detail.size());
  reply.body.append(refusal.text).append(detail);
  return reply;
}

}  // namespace orvane::control
