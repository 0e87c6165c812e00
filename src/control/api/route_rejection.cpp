#include "control/api/route_rejection.h"

namespace orvane::control {

RouteRejection RouteRejection::of(Rejection rejection) {
  RouteRejection r;
  r.single = std::move(rejection);
  return r;
}

namespace {

bool is_path_mismatch(const RouteRejection& r) {
  return !r.is_pair() && r.single.kind == RejectionKind::PathMismatch;
}

}  // namespace

RouteRejection combine_rejections(RouteRejection newer, const RouteRejection* older) {
  if (older == nullptr || is_path_mismatch(*older)) {
    return newer;
  }
  if (is_path_mismatch(newer)) {
    return *older;
  }
  RouteRejection pair;
  pair.newer = std::make_shared<const RouteRejection>(std::move(newer));
  pair.older = std::make_shared<const RouteRejection>(*older);
  return pair;
}

unsigned rejection_status(RejectionKind kind) {
  switch (kind) {
    case RejectionKind::PathMismatch:
      return 0;
    case RejectionKind::HostNotAllowed:
    case RejectionKind::FromWebPage:
      return 403;
    case RejectionKind::MethodMismatch:
      return 405;
    case RejectionKind::UnsupportedContentType:
      return 415;
    case RejectionKind::BodyTooLarge:
      return 413;
    case RejectionKind::BodyReadFailed:
    case RejectionKind::BodyDecodeFailed:
      return 400;
  }
  return 0;
}

const Rejection& preferred_rejection(const RouteRejection& rejection) {
  if (!rejection.is_pair()) {
    return rejection.single;
  }
  const Rejection& a = preferred_rejection(*rejection.newer);
  const Rejection& b = preferred_rejection(*rejection.older);
  if (b.kind == RejectionKind::MethodMismatch) {
    return a;
  }
  if (a.kind == RejectionKind::MethodMismatch) {
    return b;
  }
  if (rejection_status(a.kind) < rejection_status(b.kind)) {
    return b;
  }
  return a;
}

Reply rejection_reply(const RouteRejection& rejection) {
  const Rejection& r = preferred_rejection(rejection);
  Reply reply;
  reply.status = rejection_status(r.kind);
  switch (r.kind) {
    case RejectionKind::PathMismatch:
      // Only a table whose every route wants the request's method ends in a lone
      // path mismatch; the control routes want both GET and POST, so this is for
      // completeness: no route takes the request, which is a 405 as elsewhere.
      reply.status = 405;
      reply.body = "HTTP method not allowed";
      break;
    case RejectionKind::MethodMismatch:
      reply.body = "HTTP method not allowed";
      break;
    case RejectionKind::HostNotAllowed:
      reply.body = "Request host is not allowed";
      break;
    case RejectionKind::FromWebPage:
      reply.body = "Requests from web pages are not allowed";
      break;
    case RejectionKind::UnsupportedContentType:
      reply.body = "The request's content-type is not supported";
      break;
    case RejectionKind::BodyTooLarge:
      reply.body = "Request body is too large";
      break;
    case RejectionKind::BodyReadFailed:
      reply.body = "Request body read error: " + r.detail;
      break;
    case RejectionKind::BodyDecodeFailed:
      reply.body = "Request body deserialize error: " + r.detail;
      break;
  }
  return reply;
}

}  // namespace orvane::control
