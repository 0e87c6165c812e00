#include "clients/http_client.h"

#include "clients/http1_client.h"
#include "clients/http2_client.h"

namespace orvane::e2e {

Result<Response> send_request(Protocol protocol, const Request& request, Deadline deadline) {
  if (protocol == Protocol::Http1) {
    return send_http1(request, deadline);
  }
  return send_http2(request, deadline);
}

}  // namespace orvane::e2e
