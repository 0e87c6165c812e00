// The control API's listening socket, opened by the platform's own rules, and
// the classification of accept failures.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace orvane::platform {

// A bound, listening, non-blocking IPv4 stream socket that no child process
// inherits. The caller owns the native socket.
Result<std::intptr_t> open_listener(std::string_view address, std::uint16_t port, int backlog);

// Refused, reset or aborted connections: skipped at once by the accept loop.
// `system_code` is the system's own error number for the failed accept.
bool is_connection_error(int system_code);

}  // namespace orvane::platform
