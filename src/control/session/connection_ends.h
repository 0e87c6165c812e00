// The two ends of a session's connection, read from its socket when a request
// is routed (two system calls) rather than kept with every idle connection.
#pragma once

#include <optional>

#include "control/session/control_socket.h"
#include "platform/peer_process.h"

namespace orvane::control {

// Nothing when the socket no longer has them (the client has gone).
std::optional<platform::ConnectionEnds> connection_ends(const ControlSocket& socket);

}  // namespace orvane::control
