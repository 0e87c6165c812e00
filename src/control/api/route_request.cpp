#include "control/api/route_request.h"

#include <cassert>
#include <utility>

#include "control/api/content_type.h"
#include "control/api/request_screen.h"
#include "control/api/request_target.h"
#include "control/api/route_rejection.h"
#include "record/service_record.h"

namespace orvane::control {

namespace {

RouteCall refused(RouteRejection rejection, std::string_view detail = {}) {
  RouteCall call;
  call.reply = rejection_reply(rejection, detail);
  return call;
}

// The path's first segment: after a leading '/', up to the next '/' or the end.
std::string_view first_segment(std::string_view path) {
  if (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  return path.substr(0, path.find('/'));
}

const RouteRow* find_row(const ControlRoutes& routes, const RequestHead& head,
                         const TargetParts& target) {
  const std::string_view segment = first_segment(target.path);
  for (const RouteRow& row : routes.rows) {
    if (head.method == row.method && segment == row.segment) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

RouteCall route_request(const ControlRoutes& routes, const RequestHead& head) {
  // Taken apart once: the screen and the row read the same parts.
  const TargetParts target = parse_target(head.target);
  if (std::optional<RouteRejection> screened = screen_request(head, target)) {
    record::record_screen_refusal(*screened == RouteRejection::HostNotAllowed
                                      ? record::ScreenRefusal::HostNotAllowed
                                      : record::ScreenRefusal::FromWebPage,
                                  head.asked_over());
    return refused(*screened);
  }
  const RouteRow* row = find_row(routes, head, target);
  if (row == nullptr) {
    return refused(RouteRejection::NoRoute);
  }
  // A missing content type counts as JSON.
  if (row->takes_start_params && head.content_type && !is_json_content_type(*head.content_type)) {
    return refused(RouteRejection::UnsupportedContentType);
  }
  RouteCall call;
  call.row = row;
  call.input.received_at = head.received_at;
  if (row->names_requester) {
    call.input.asked_over = head.asked_over();
  }
  return call;
}

void take_body(RouteCall& call, const RequestBody& body) {
  assert(call.wants_body());
  switch (body.state) {
    case RequestBody::State::TooLarge:
      call = refused(RouteRejection::BodyTooLarge);
      return;
    case RequestBody::State::ReadFailed:
      call = refused(RouteRejection::BodyReadFailed, body.description);
      return;
    case RequestBody::State::Complete:
      break;
  }
  Result<StartParams> decoded = decode_start_params(body.bytes);
  if (!decoded) {
    call = refused(RouteRejection::BodyDecodeFailed, decoded.error().text);
    return;
  }
  call.input.start = std::move(decoded).value();
}

Reply answer(RouteCall&& call) {
  assert(!call.wants_body());
  if (call.row == nullptr) {
    return std::move(call.reply);
  }
  return call.row->handler(std::move(call.input));
}

}  // namespace orvane::control
