// The two ends of a session's connection, read from its socket only when a
// route that says who asked takes a request (two system calls), rather than
// for every request or kept with every idle connection.
#pragma once

#include "control/api/control_request.h"
#include "control/session/control_socket.h"

namespace orvane::control {

// Reads `socket`'s ends, or nothing when the socket no longer has them (the
// client has gone). The socket must outlive the routing of the request.
ConnectionEndsReader connection_ends_reader(const ControlSocket& socket);

}  // namespace orvane::control
