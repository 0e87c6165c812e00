#include "control/http2/http2_callbacks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "control/http2/http2_session.h"
#include "control/http2/http2_stream.h"

namespace orvane::control {

namespace {

// Each callback casts its user data to the session and takes one of its steps.
// While a hibernated session is rebuilt there is none (http2_hibernation.h):
// what is fed then was taken before.
Http2Session* session_of(void* user_data) { return static_cast<Http2Session*>(user_data); }

int on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user_data) {
  Http2Session* session = session_of(user_data);
  if (session != nullptr && hd->type == NGHTTP2_HEADERS && hd->stream_id % 2 == 1 &&
      !session->on_headers_begun(hd->stream_id)) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  Http2Session* session = session_of(user_data);
  if (session != nullptr && frame->hd.type == NGHTTP2_HEADERS &&
      frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    session->begin_stream(frame->hd.stream_id);
  }
  return 0;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
              std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
              std::uint8_t, void* user_data) {
  Http2Session* session = session_of(user_data);
  if (session == nullptr || frame->hd.type != NGHTTP2_HEADERS ||
      frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
    return 0;  // trailers play no part
  }
  session->on_request_field(frame->hd.stream_id,
                                         {reinterpret_cast<const char*>(name), name_length},
                                         {reinterpret_cast<const char*>(value), value_length});
  return 0;
}

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  Http2Session* session = session_of(user_data);
  if (session == nullptr) {
    return 0;
  }
  const std::int32_t id = frame->hd.stream_id;
  switch (frame->hd.type) {
    case NGHTTP2_HEADERS:
      if (frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        session->on_request_head(id, (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0);
      }
      break;
    case NGHTTP2_DATA:
      break;
    default:
      return 0;
  }
  if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
    session->on_request_end(id);
  }
  return 0;
}

int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                  std::size_t length, void* user_data) {
  if (Http2Session* session = session_of(user_data)) {
    session->on_body_chunk(id, std::string_view(reinterpret_cast<const char*>(data), length));
  }
  return 0;
}

int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user_data) {
  if (Http2Session* session = session_of(user_data)) {
    session->close_stream(id);
  }
  return 0;
}

ssize_t read_reply_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                        std::uint32_t* flags, nghttp2_data_source* source, void* user_data) {
  auto* stream = static_cast<Http2Stream*>(source->ptr);
  std::size_t n = std::min(length, stream->reply_body.size() - stream->sent);
  std::memcpy(buffer, stream->reply_body.data() + stream->sent, n);
  stream->sent += n;
  if (stream->sent == stream->reply_body.size()) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    session_of(user_data)->on_reply_sent(*stream);
  }
  return static_cast<ssize_t>(n);
}

// What a session is sized by. Streams at once stay at the 100 that clients
// expect; an open stream costs little until it carries a body, and bodies are
// held back by flow control (their windows start at 0, HTTP2_BODIES_AT_ONCE).
// The header table of our decoder keeps the protocol's 4,096 bytes: a client
// encodes against that size until it has seen our SETTINGS, and one that
// takes a smaller size late loses the connection; our encoder's is
// HTTP2_HEADER_TABLE_BYTES (below).
constexpr std::array<nghttp2_settings_entry, 3> OUR_SETTINGS = {{
    {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, HTTP2_MAX_CONCURRENT_STREAMS},
    {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, HTTP2_HEADER_LIST_BYTES},
    {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0},
}};

}  // namespace

std::span<const nghttp2_settings_entry> http2_settings() { return OUR_SETTINGS; }

nghttp2_session* start_http2_server_session(Http2Session& owner, nghttp2_mem* memory) {
  nghttp2_session* session = new_http2_server_session(owner, memory);
  if (session != nullptr) {
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, OUR_SETTINGS.data(), OUR_SETTINGS.size());
    nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0, HTTP2_CONNECTION_WINDOW);
  }
  return session;
}

nghttp2_session* new_http2_server_session(Http2Session& owner, nghttp2_mem* memory) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, on_begin_frame);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // Windows open as bodies are used up, not as they arrive (see
  // HTTP2_BODIES_AT_ONCE).
  nghttp2_option_set_no_auto_window_update(option, 1);
  // Our replies' fields in our encoder's table: the content type and the
  // date of the second, no more (see HTTP2_HEADER_TABLE_BYTES).
  nghttp2_option_set_max_deflate_dynamic_table_size(option, HTTP2_HEADER_TABLE_BYTES);
  // Closed streams are kept only for the priorities clients may hang on them,
  // which the API does not use.
  nghttp2_option_set_no_closed_streams(option, 1);
  nghttp2_session* session = nullptr;
  const int rv = nghttp2_session_server_new3(&session, callbacks, &owner, option, memory);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  return rv == 0 ? session : nullptr;
}

nghttp2_data_provider http2_reply_body(Http2Stream& stream) {
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = read_reply_body;
  return provider;
}

}  // namespace orvane::control
