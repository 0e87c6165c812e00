#include "control/api/control_routes.h"

#include <algorithm>
#include <cassert>

#include "capture/core_log.h"
#include "control/api/content_type.h"
#include "control/api/replies.h"
#include "control/api/request_screen.h"
#include "control/startbody/start_params_decoder.h"
#include "supervision/core_process.h"

namespace orvane::control {

namespace {

Reply ping_handler(StartParams&&, RequestClock::time_point) { return text_reply("pong"); }
Reply start_handler(StartParams&& params, RequestClock::time_point) {
  return text_reply(supervision::start_core(std::move(params)));
}
Reply stop_handler(StartParams&&, RequestClock::time_point) {
  return text_reply(supervision::stop_core());
}
Reply logs_handler(StartParams&&, RequestClock::time_point received_at) {
  return logs_reply(capture::render_core_logs_shared(received_at));
}

// The checks of the start body, in their order. Yields nothing when they pass.
std::optional<Rejection> check_start_body(const RequestBody& body, StartParams& params) {
  switch (body.state) {
    case RequestBody::State::TooLarge:
      return Rejection{RejectionKind::BodyTooLarge, {}};
    case RequestBody::State::ReadFailed:
      return Rejection{RejectionKind::BodyReadFailed, body.description};
    case RequestBody::State::Complete:
      break;
  }
  Result<StartParams> decoded = decode_start_params(body.bytes);
  if (!decoded) {
    return Rejection{RejectionKind::BodyDecodeFailed, decoded.error().text};
  }
  params = std::move(decoded).value();
  return std::nullopt;
}

// The first segment that `position` points at: up to the next '/' or the end.
std::string_view segment_at(std::string_view path, std::size_t position) {
  std::string_view rest = path.substr(std::min(position, path.size()));
  return rest.substr(0, rest.find('/'));
}

}  // namespace

ControlRoutes make_control_routes() {
  ControlRoutes routes;
  routes.rows.push_back({"ping", "ping", "GET", false, false, ping_handler});
  routes.rows.push_back({"start", "start", "POST", true, true, start_handler});
  routes.rows.push_back({"stop", "stop", "POST", false, true, stop_handler});
  routes.rows.push_back({"logs", "logs", "GET", false, false, logs_handler});
  return routes;
}

std::string_view request_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path.empty() || path.front() == '/' || path == "*") {
    return path;
  }
  // Absolute form: scheme "://" authority, then the path (possibly empty).
  std::size_t scheme_end = path.find("://");
  if (scheme_end == std::string_view::npos) {
    return path;
  }
  std::size_t path_start = path.find('/', scheme_end + 3);
  return path_start == std::string_view::npos ? std::string_view{} : path.substr(path_start);
}

namespace {

// Tries the rows from `first` on. With a body, the row at `first` is the one
// that asked for it, and its checks before the body read have passed.
void match_from(const ControlRoutes& routes, const RequestHead& head, RouteMatch& match,
                std::size_t first, const RequestBody* body) {
  const std::string_view path = request_path(head.target);
  const std::size_t initial_position = !path.empty() && path.front() == '/' ? 1 : 0;
  auto reject = [&](Rejection rejection) { match.tried.push_back(std::move(rejection)); };

  for (std::size_t i = first; i < routes.rows.size(); ++i) {
    const RouteRow& row = routes.rows[i];
    const bool body_read = body != nullptr && i == first;
    if (!body_read) {
      if (head.method != row.method) {
        reject({RejectionKind::MethodMismatch, {}});
        continue;
      }
      if (segment_at(path, initial_position) != row.segment) {
        reject({RejectionKind::PathMismatch, {}});
        continue;
      }
    }
    match.row = &row;
    if (row.takes_start_params) {
      if (!body_read) {
        if (head.content_type && !is_json_content_type(*head.content_type)) {
          reject({RejectionKind::UnsupportedContentType, {}});
          continue;
        }
        match.state = RouteMatch::State::NeedsBody;
        return;
      }
      if (std::optional<Rejection> failed = check_start_body(*body, match.params)) {
        reject(std::move(*failed));
        continue;
      }
    }
    match.state = RouteMatch::State::Accepted;
    match.received_at = head.received_at;
    match.tried.clear();
    return;
  }

  std::optional<RouteRejection> collected;
  for (Rejection& rejection : match.tried) {
    collected = combine_rejections(RouteRejection::of(std::move(rejection)),
                                   collected ? &*collected : nullptr);
  }
  match.tried.clear();
  match.row = nullptr;
  match.state = RouteMatch::State::Rejected;
  match.rejection = std::move(collected);
}

}  // namespace

RouteMatch match_route(const ControlRoutes& routes, const RequestHead& head) {
  RouteMatch match;
  if (std::optional<Rejection> refused = screen_request(head)) {
    match.state = RouteMatch::State::Rejected;
    match.rejection = RouteRejection::of(std::move(*refused));
    return match;
  }
  match_from(routes, head, match, 0, nullptr);
  return match;
}

void resume_with_body(const ControlRoutes& routes, const RequestHead& head, RouteMatch& match,
                      const RequestBody& body) {
  assert(match.state == RouteMatch::State::NeedsBody && match.row != nullptr);
  match_from(routes, head, match, static_cast<std::size_t>(match.row - routes.rows.data()), &body);
}

Reply run_route(RouteMatch&& match) {
  return match.row->handler(std::move(match.params), match.received_at);
}

}  // namespace orvane::control
