// The bytes of an HTTP/1 reply, written in one piece into a buffer that the
// session reuses from request to request. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::control {

struct Http1ReplyHead {
  int version = 11;  // 10 or 11, as the request had it
  unsigned status = 200;
  std::string_view content_type;  // empty: no Content-Type header
  std::string_view date;
  bool keep_alive = true;
  bool head_request = false;  // HEAD: the length of the body, but not the body
};

// Replaces `out` with the status line, the headers and the body.
void write_http1_reply(std::string& out, const Http1ReplyHead& head, std::string_view body);

// Replaces `out` with the status line and the headers of a reply whose body,
// of `body_size` bytes, is sent from elsewhere.
void write_http1_reply_head(std::string& out, const Http1ReplyHead& head, std::size_t body_size);

// The interim reply that asks the client for the body.
inline constexpr std::string_view HTTP1_CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace orvane::control
