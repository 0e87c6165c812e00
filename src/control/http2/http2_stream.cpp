#include "control/http2/http2_stream.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "bounds.h"
#include "control/session/http_date.h"

namespace orvane::control {

namespace {

nghttp2_nv header(std::string_view name, std::string_view value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NO_COPY_NAME | NGHTTP2_NV_FLAG_NO_COPY_VALUE};
}

}  // namespace

void take_http2_field(Http2Stream& stream, std::string_view name, std::string_view value) {
  // nghttp2 announces our SETTINGS_MAX_HEADER_LIST_SIZE but leaves holding
  // clients to it to us.
  stream.head_bytes += name.size() + value.size() + 32;
  if (stream.head_bytes > HTTP2_HEADER_LIST_BYTES) {
    stream.head_too_large = true;
    return;
  }
  if (name == ":method") {
    stream.head.method = value;
  } else if (name == ":path") {
    stream.head.target = value;
  } else if (name == ":authority") {
    stream.head.host = std::string(value);
  } else if (name == "host") {
    if (!stream.host_field) {
      stream.host_field = std::string(value);
    }
  } else {
    take_request_field(stream.head, name, value);
  }
}

std::size_t hold_http2_reply(Http2Stream& stream, Reply&& reply,
                             std::array<nghttp2_nv, 4>& headers) {
  std::to_chars(stream.status.data(), stream.status.data() + stream.status.size(),
                reply.status);  // every status the service sends has three digits
  stream.content_type = reply.content_type;
  const std::string_view date = http_date_now();
  stream.date_size = std::min(date.size(), stream.date.size());
  std::memcpy(stream.date.data(), date.data(), stream.date_size);
  stream.reply = std::move(reply);
  stream.reply_body = stream.reply.body_bytes();
  stream.content_length_size =
      std::to_chars(stream.content_length.data(),
                    stream.content_length.data() + stream.content_length.size(),
                    stream.reply_body.size())
          .ptr -
      stream.content_length.data();
  std::size_t count = 0;
  headers[count++] = header(":status", {stream.status.data(), stream.status.size()});
  if (!stream.content_type.empty()) {  // the empty 431 has none
    headers[count++] = header("content-type", stream.content_type);
  }
  headers[count++] =
      header("content-length", {stream.content_length.data(), stream.content_length_size});
  headers[count++] = header("date", {stream.date.data(), stream.date_size});
  return count;
}

}  // namespace orvane::control
