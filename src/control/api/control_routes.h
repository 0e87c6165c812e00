// The route table of the control API: a row for each route, with its segment,
// method, checks and handler. Built once and then only read, by any number of
// threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/api/control_request.h"
#include "control/startbody/start_params_decoder.h"
#include "record/service_record.h"

namespace orvane::control {

// What a handler is given: the decoded start body for the route that reads
// one, and when the request arrived.
struct RouteInput {
  std::optional<StartParams> start;
  RequestClock::time_point received_at = UNKNOWN_ARRIVAL;
  record::AskedOver asked_over;
};

using RouteHandler = Reply (*)(RouteInput&& input);

struct RouteRow {
  std::string_view name;
  std::string segment;  // the first path segment, compared byte for byte
  std::string_view method;
  bool takes_start_params = false;  // content type, body read and decoding are checked
  bool blocks = false;              // the handler waits on locks or processes
  bool names_requester = false;     // the handler's record line says who asked
  RouteHandler handler = nullptr;
};

struct ControlRoutes {
  std::vector<RouteRow> rows;
};

// ping, start, stop and logs, with the real handlers.
ControlRoutes make_control_routes();

}  // namespace orvane::control
