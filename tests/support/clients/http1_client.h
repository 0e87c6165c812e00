// HTTP/1.1 on a RawConnection: writing requests byte for byte and reading
// responses with a full parser (Content-Length, chunked, or until close), so
// that tests can also pipeline requests or send a head and its body apart.
#pragma once

#include <string>
#include <string_view>

#include "clients/http_message.h"
#include "clients/raw_connection.h"
#include "common/result.h"
#include "deadline.h"

namespace orvane::e2e {

// The request as HTTP/1.1 bytes: the request line, a Host header, the given
// headers and, when a body is given, a Content-Length header and the body.
std::string serialize_http1(const Request& request);

// Reads responses one after another from one connection; bytes that arrive
// beyond one response are kept for the next.
class Http1Reader {
 public:
  explicit Http1Reader(RawConnection& connection) : connection_(connection) {}

  // `head_request`: the response answers a HEAD request and has no body.
  Result<Response> read_response(Deadline deadline, bool head_request = false);

 private:
  RawConnection& connection_;
  std::string pending_;
};

// Parses bytes already received (for example read until close) as one response.
Result<Response> parse_http1_response(std::string_view bytes);

// One request on a fresh connection, closed afterwards.
Result<Response> send_http1(const Request& request, Deadline deadline);

}  // namespace orvane::e2e
