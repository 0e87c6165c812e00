// The control API's real route table with stand-in handlers, for the unit tests
// and the fuzzers: the rows (segments, methods, checks, which handlers block)
// are the service's own, but no handler starts or stops a process or touches
// the core log. Each stand-in only says which route ran: "ran:ping",
// "ran:stop", "ran:logs" (as the logs reply), and "ran:start:PATH:ARG" with the
// decoded start body. The stand-ins are pure and thread-safe.
#pragma once

#include "control/api/control_routes.h"

namespace orvane::control {

// make_control_routes() with every handler swapped for its stand-in; aborts if
// the table holds a route that has none, or if the start stand-in is handed
// text that is not UTF-8 (the decoder hands on nothing else).
ControlRoutes make_stand_in_routes();

}  // namespace orvane::control
