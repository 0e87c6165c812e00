// The control API's real route table with stand-in handlers, for the fuzzers:
// the rows (segments, methods, checks, which handlers block) are the service's
// own, but no handler starts or stops a process or touches the core log. The
// stand-ins are pure and thread-safe.
#pragma once

#include <string_view>

#include "hub/api/control_routes.h"

namespace orvane::fuzz {

// What the stand-in handler of each route answers.
inline constexpr std::string_view FAKE_PING_REPLY = "pong";
inline constexpr std::string_view FAKE_STOP_REPLY = "";
inline constexpr std::string_view FAKE_LOGS_REPLY = "a line";

// The stand-in of `start` answers with the decoded path and argument, joined by
// this separator, so that a fuzzer can tell what reached the handler.
inline constexpr std::string_view FAKE_START_SEPARATOR = "\n--\n";

// make_control_routes() with every handler swapped for its stand-in; aborts if
// the table holds a route that has none.
hub::ControlRoutes make_fake_routes();

}  // namespace orvane::fuzz
