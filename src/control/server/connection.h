// One accepted connection: tells HTTP/2 with prior knowledge from HTTP/1.x by
// the client's first bytes and hands the connection to the matching session.
#pragma once

#include "control/session/control_socket.h"
#include "control/session/session_context.h"

namespace orvane::control {

// The socket's executor is the worker that serves the connection from now on.
void start_connection(ControlSocket socket, const SessionContext& context);

}  // namespace orvane::control
