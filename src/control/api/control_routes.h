// The route table of the control API and the matching of one request against
// it. The table is built once and then only read, by any number of threads.
#pragma once

#include <boost/container/small_vector.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bounds.h"
#include "control/api/control_request.h"
#include "control/api/route_rejection.h"
#include "control/startbody/start_params_decoder.h"

namespace orvane::control {

// A route's work: turns the decoded input (the start body for `start`, empty
// for the others) into the reply; `received_at` is when the request arrived.
using RouteHandler = Reply (*)(StartParams&& params, RequestClock::time_point received_at);

struct RouteRow {
  std::string_view name;
  std::string segment;  // the first path segment, compared byte for byte
  std::string_view method;
  bool takes_start_params = false;  // content type, body read and decoding follow the segment
  bool blocks = false;              // the handler waits on locks or processes
  RouteHandler handler = nullptr;
};

struct ControlRoutes {
  std::vector<RouteRow> rows;
};

// ping, start, stop and logs, in that order, with the real handlers.
ControlRoutes make_control_routes();

// The body of a request as the session read it, for the routes that take one.
struct RequestBody {
  enum class State { Complete, TooLarge, ReadFailed };
  State state = State::Complete;
  std::string bytes;        // Complete: the whole body
  std::string description;  // ReadFailed: the transport's description
};

struct RouteMatch {
  enum class State { Accepted, Rejected, NeedsBody };
  State state = State::Rejected;
  const RouteRow* row = nullptr;            // Accepted, NeedsBody
  StartParams params;                       // Accepted by a route that takes the start body
  std::optional<RouteRejection> rejection;  // Rejected
  RequestClock::time_point received_at = UNKNOWN_ARRIVAL;  // Accepted
  // NeedsBody: what the rows before `row` refused, kept for when matching goes
  // on. They are combined only when no route accepts, so that a route found
  // after others were tried (logs after start and stop) costs nothing.
  boost::container::small_vector<Rejection, 4> tried;
};

// The path of a request target, without its query: origin form as it stands,
// the path of an absolute form, the asterisk form as "*".
std::string_view request_path(std::string_view target);

// Refuses requests from web pages and for other hosts first; then tries the
// routes in order. Matching stops with NeedsBody at the first route that has
// passed every check that comes before its body read.
RouteMatch match_route(const ControlRoutes& routes, const RequestHead& head);

// Goes on with a match that stopped at NeedsBody, now that the body is read:
// from the row that asked for it, with the same head.
void resume_with_body(const ControlRoutes& routes, const RequestHead& head, RouteMatch& match,
                      const RequestBody& body);

// Runs the handler of an accepted match.
Reply run_route(RouteMatch&& match);

}  // namespace orvane::control
