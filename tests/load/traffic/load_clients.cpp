#include "traffic/load_clients.h"

#include "h2/h2_frames.h"

namespace orvane::load {

Result<void> expect_pong(const Result<Response>& reply) {
  if (!reply) {
    return reply.error();
  }
  if (reply->status != 200 || reply->body != "pong") {
    return Error{"status " + std::to_string(reply->status) + ", body \"" + reply->body + "\""};
  }
  return {};
}

Result<void> ping_http1(e2e::RawConnection& connection) {
  auto deadline = Deadline::in(REPLY_TIMEOUT);
  if (auto sent = connection.send_all(e2e::serialize_http1(e2e::get("/ping")), deadline); !sent) {
    return sent;
  }
  e2e::Http1Reader reader(connection);
  return expect_pong(reader.read_response(deadline));
}

Result<void> ping_http2(e2e::Http2Connection& connection) {
  auto stream = connection.submit(e2e::get("/ping"));
  if (!stream) {
    return stream.error();
  }
  return expect_pong(connection.wait_response(*stream, Deadline::in(REPLY_TIMEOUT)));
}

Result<void> read_http2_pong(e2e::RawConnection& connection) {
  auto deadline = Deadline::in(REPLY_TIMEOUT);
  std::string received;
  std::string body;
  for (;;) {
    auto chunk = connection.read_some(deadline);
    if (!chunk) {
      return chunk.error();
    }
    if (chunk->empty()) {
      return Error{"closed before the reply"};
    }
    received += *chunk;
    std::size_t used = 0;
    for (const h2::Frame& frame : h2::parse_frames(received)) {
      used += 9 + frame.payload.size();
      if (frame.stream_id == 1 && frame.type == h2::DATA) {
        body += frame.payload;
        if ((frame.flags & h2::END_STREAM) != 0) {
          return body == "pong" ? Result<void>{} : Error{"body \"" + body + "\""};
        }
      }
      if (frame.stream_id == 1 && frame.type == h2::RST_STREAM) {
        return Error{"stream reset"};
      }
    }
    received.erase(0, used);
  }
}

}  // namespace orvane::load
