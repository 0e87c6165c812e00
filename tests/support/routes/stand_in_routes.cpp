#include "routes/stand_in_routes.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "control/api/replies.h"

namespace orvane::control {

namespace {

Reply stand_in_ping(RouteInput&&) { return text_reply("ran:ping"); }

Reply stand_in_start(RouteInput&& input) {
  if (!input.start) {
    std::fprintf(stderr, "start stand-in: called without the start body\n");
    std::abort();
  }
  const StartParams& params = *input.start;
  if (!is_valid_utf8(params.path) || !is_valid_utf8(params.arg)) {
    std::fprintf(stderr, "start stand-in: the start body reached it as invalid UTF-8\n");
    std::abort();
  }
  return text_reply("ran:start:" + params.path + ":" + params.arg);
}

Reply stand_in_stop(RouteInput&&) { return text_reply("ran:stop"); }

Reply stand_in_logs(RouteInput&&) {
  return logs_reply(std::make_shared<const std::string>("ran:logs"));
}

struct StandIn {
  std::string_view route;
  RouteHandler handler;
};

constexpr StandIn STAND_INS[] = {
    {"ping", stand_in_ping},
    {"start", stand_in_start},
    {"stop", stand_in_stop},
    {"logs", stand_in_logs},
};

}  // namespace

ControlRoutes make_stand_in_routes() {
  ControlRoutes routes = make_control_routes();
  for (RouteRow& row : routes.rows) {
    row.handler = nullptr;
    for (const StandIn& stand_in : STAND_INS) {
      if (stand_in.route == row.name) {
        row.handler = stand_in.handler;
      }
    }
    if (row.handler == nullptr) {
      std::fprintf(stderr, "make_stand_in_routes: no stand-in for the route %.*s\n",
                   static_cast<int>(row.name.size()), row.name.data());
      std::abort();
    }
  }
  return routes;
}

}  // namespace orvane::control
