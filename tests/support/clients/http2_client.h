// An HTTP/2 client connection (prior knowledge, cleartext) built on nghttp2's
// client session over a RawConnection. Several requests may be open at once on
// separate streams, and a request body may be held back until the test lets it
// go, which is how tests keep one stream busy while they use another.
// One connection belongs to one thread.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "clients/http_message.h"
#include "clients/raw_connection.h"
#include "common/result.h"
#include "deadline.h"

namespace orvane::e2e {

class Http2Connection {
 public:
  static Result<std::unique_ptr<Http2Connection>> open();

  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;
  ~Http2Connection();

  // Queues a request on a new stream and returns the stream id. With
  // `hold_body` the HEADERS frame goes out but no DATA until release_body().
  // A pseudo-header among the request's headers (":authority") takes the
  // place of the one sent by default; with an empty value it is left out.
  Result<std::int32_t> submit(const Request& request, bool hold_body = false);
  Result<void> release_body(std::int32_t stream_id);

  // Exchanges frames until the stream has closed, then returns its response.
  Result<Response> wait_response(std::int32_t stream_id, Deadline deadline);

  // Sends whatever the session has queued (the preface, HEADERS, DATA).
  Result<void> flush(Deadline deadline);

  // The bytes the service has sent on this connection so far: a test can tell
  // a service that is slow (still sending) from one that has stalled.
  std::uint64_t bytes_received() const { return bytes_received_; }

  struct Stream {
    std::string body;
    size_t sent = 0;
    bool held = false;
    bool closed = false;
    std::uint32_t error_code = 0;
    Response response;
  };

 private:
  struct SessionDeleter {
    void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
  };

  explicit Http2Connection(RawConnection connection) : connection_(std::move(connection)) {}
  Result<void> exchange(Deadline deadline);

  RawConnection connection_;
  std::unique_ptr<nghttp2_session, SessionDeleter> session_;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
  std::uint64_t bytes_received_ = 0;

  friend Stream* find_stream(Http2Connection& connection, std::int32_t stream_id);
};

// One request on a fresh HTTP/2 connection, closed afterwards.
Result<Response> send_http2(const Request& request, Deadline deadline);

}  // namespace orvane::e2e
