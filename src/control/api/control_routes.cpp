#include "control/api/control_routes.h"

#include <cassert>
#include <utility>

#include "capture/core_log.h"
#include "control/api/replies.h"
#include "supervision/core_process.h"

namespace orvane::control {

namespace {

Reply ping_handler(RouteInput&&) { return text_reply("pong"); }
Reply start_handler(RouteInput&& input) {
  assert(input.start);
  return text_reply(supervision::start_core(std::move(*input.start), input.asked_over));
}
Reply stop_handler(RouteInput&& input) {
  return text_reply(supervision::stop_core(input.asked_over));
}
Reply logs_handler(RouteInput&& input) {
  return logs_reply(capture::render_core_logs_shared(input.received_at));
}

}  // namespace

ControlRoutes make_control_routes() {
  ControlRoutes routes;
  routes.rows.push_back({"ping", "ping", "GET", false, false, false, ping_handler});
  routes.rows.push_back({"start", "start", "POST", true, true, true, start_handler});
  routes.rows.push_back({"stop", "stop", "POST", false, true, true, stop_handler});
  routes.rows.push_back({"logs", "logs", "GET", false, false, false, logs_handler});
  return routes;
}

}  // namespace orvane::control
