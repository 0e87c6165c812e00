// One request stream of an HTTP/2 connection: its request head as the header
// fields arrive, the body a route reads, its route call, and the reply with the
// header values nghttp2 sends from here. Owned by the connection's session and
// used on its worker thread only.
#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/api/control_request.h"
#include "control/api/route_request.h"
#include "control/session/render_holds.h"

namespace orvane::control {

struct Http2Stream {
  std::int32_t id = 0;
  RequestHead head;
  std::optional<std::string> host_field;  // a host header beside :authority
  // The request's header list as the client's encoder counts it (RFC 9113
  // 6.5.2: name, value and 32 bytes per field), and whether it passed the limit.
  std::size_t head_bytes = 0;
  bool head_too_large = false;
  bool awaiting_body = false;  // the route takes the body and it is still arriving
  bool has_body_place = false;
  std::chrono::steady_clock::time_point body_begun;  // when its window opened
  // Made from the head. A route that reads no body runs once the request has
  // ended: a reply sent while the client still uploads is one some clients
  // never finish reading.
  std::optional<RouteCall> call;
  RequestBody body;
  // The reply, held until nghttp2 has sent it; its header values live here
  // (the content type is one of the constants), so a reply allocates nothing.
  std::array<char, 3> status{};
  std::string_view content_type;
  std::array<char, 32> date{};
  std::size_t date_size = 0;
  std::array<char, 20> content_length{};
  std::size_t content_length_size = 0;
  Reply reply;
  std::string_view reply_body;  // the reply's bytes, wherever they are held
  RenderHold render_hold;       // while a shared body is unsent
  std::size_t sent = 0;
  bool reply_unsent = false;
  std::size_t slot = 0;  // its place in the session's list of streams
};

// Takes one header field of the request (names come in lower case), counting
// it against the header list limit.
void take_http2_field(Http2Stream& stream, std::string_view name, std::string_view value);

// Holds `reply` in the stream and fills `headers` with its header fields;
// returns how many.
std::size_t hold_http2_reply(Http2Stream& stream, Reply&& reply,
                             std::array<nghttp2_nv, 4>& headers);

}  // namespace orvane::control
