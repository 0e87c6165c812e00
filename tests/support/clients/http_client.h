// One request, one fresh connection, over the protocol a test is parameterised
// with. Tests that need more control use Http1Reader or Http2Connection.
#pragma once

#include "clients/http_message.h"
#include "common/result.h"
#include "deadline.h"

namespace orvane::e2e {

inline constexpr Millis REQUEST_TIMEOUT{5000};

Result<Response> send_request(Protocol protocol, const Request& request,
                              Deadline deadline = Deadline::in(REQUEST_TIMEOUT));

}  // namespace orvane::e2e
