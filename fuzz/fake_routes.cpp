#include "fake_routes.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/utf8.h"
#include "hub/api/replies.h"

namespace orvane::fuzz {

namespace {

using hub::Reply;
using hub::StartParams;

Reply fake_ping(StartParams&&, hub::RequestClock::time_point) {
  return hub::text_reply(std::string(FAKE_PING_REPLY));
}

Reply fake_start(StartParams&& params, hub::RequestClock::time_point) {
  // The decoder hands on nothing but valid UTF-8.
  if (!is_valid_utf8(params.path) || !is_valid_utf8(params.arg)) {
    std::fprintf(stderr, "fake start handler: the start body reached it as invalid UTF-8\n");
    std::abort();
  }
  return hub::text_reply(params.path + std::string(FAKE_START_SEPARATOR) + params.arg);
}

Reply fake_stop(StartParams&&, hub::RequestClock::time_point) {
  return hub::text_reply(std::string(FAKE_STOP_REPLY));
}

Reply fake_logs(StartParams&&, hub::RequestClock::time_point) {
  return hub::logs_reply(std::make_shared<const std::string>(FAKE_LOGS_REPLY));
}

struct FakeHandler {
  std::string_view route;
  hub::RouteHandler handler;
};

constexpr FakeHandler FAKE_HANDLERS[] = {
    {"ping", fake_ping},
    {"start", fake_start},
    {"stop", fake_stop},
    {"logs", fake_logs},
};

}  // namespace

hub::ControlRoutes make_fake_routes() {
  hub::ControlRoutes routes = hub::make_control_routes();
  for (hub::RouteRow& row : routes.rows) {
    row.handler = nullptr;
    for (const FakeHandler& fake : FAKE_HANDLERS) {
      if (fake.route == row.name) {
        row.handler = fake.handler;
      }
    }
    if (row.handler == nullptr) {
      std::fprintf(stderr, "make_fake_routes: no stand-in for the route %.*s\n",
                   static_cast<int>(row.name.size()), row.name.data());
      std::abort();
    }
  }
  return routes;
}

}  // namespace orvane::fuzz
