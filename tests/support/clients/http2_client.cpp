#include "clients/http2_client.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/ascii.h"

namespace orvane::e2e {

Http2Connection::Stream* find_stream(Http2Connection& connection, std::int32_t stream_id) {
  auto found = connection.streams_.find(stream_id);
  return found == connection.streams_.end() ? nullptr : found->second.get();
}

namespace {

using Stream = Http2Connection::Stream;

nghttp2_nv make_nv(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_length,
              const uint8_t* value, size_t value_length, uint8_t, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS) {
    return 0;
  }
  Stream* stream = find_stream(*static_cast<Http2Connection*>(user_data), frame->hd.stream_id);
  if (stream == nullptr) {
    return 0;
  }
  std::string header_name(reinterpret_cast<const char*>(name), name_length);
  std::string header_value(reinterpret_cast<const char*>(value), value_length);
  if (header_name == ":status") {
    stream->response.status = std::atoi(header_value.c_str());
  } else {
    stream->response.headers.emplace(std::move(header_name), std::move(header_value));
  }
  return 0;
}

int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t length,
                  void* user_data) {
  Stream* stream = find_stream(*static_cast<Http2Connection*>(user_data), stream_id);
  if (stream != nullptr) {
    stream->response.body.append(reinterpret_cast<const char*>(data), length);
  }
  return 0;
}

int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user_data) {
  Stream* stream = find_stream(*static_cast<Http2Connection*>(user_data), stream_id);
  if (stream != nullptr) {
    stream->closed = true;
    stream->error_code = error_code;
  }
  return 0;
}

ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* data_flags,
                  nghttp2_data_source* source, void*) {
  auto* stream = static_cast<Stream*>(source->ptr);
  if (stream->held) {
    return NGHTTP2_ERR_DEFERRED;
  }
  size_t n = std::min(length, stream->body.size() - stream->sent);
  std::memcpy(buffer, stream->body.data() + stream->sent, n);
  stream->sent += n;
  if (stream->sent == stream->body.size()) {
    *data_flags |= NGHTTP2_DATA_FLAG_EOF;
  }
  return static_cast<ssize_t>(n);
}

}  // namespace

Result<std::unique_ptr<Http2Connection>> Http2Connection::open() {
  auto raw = RawConnection::open();
  if (!raw) {
    return raw.error();
  }
  std::unique_ptr<Http2Connection> connection(new Http2Connection(std::move(*raw)));

  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  nghttp2_session* session = nullptr;
  int rc = nghttp2_session_client_new(&session, callbacks, connection.get());
  nghttp2_session_callbacks_del(callbacks);
  if (rc != 0) {
    return Error{std::string("nghttp2_session_client_new: ") + nghttp2_strerror(rc)};
  }
  connection->session_.reset(session);

  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0}};
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1);
  return connection;
}

Http2Connection::~Http2Connection() = default;

Result<std::int32_t> Http2Connection::submit(const Request& request, bool hold_body) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {":method", request.method},
      {":scheme", "http"},
      {":authority", "127.0.0.1:47890"},
      {":path", request.target},
  };
  for (const auto& header : request.headers) {
    const std::string& name = header.first;
    const std::string& value = header.second;
    const auto pseudo = std::find_if(fields.begin(), fields.end(),
                                     [&](const auto& field) { return field.first == name; });
    if (name.starts_with(':') && pseudo != fields.end()) {
      if (value.empty()) {
        fields.erase(pseudo);
      } else {
        pseudo->second = value;
      }
      continue;
    }
    fields.emplace_back(ascii_lower(name), value);
  }
  std::vector<nghttp2_nv> nva;
  for (const auto& [name, value] : fields) {
    nva.push_back(make_nv(name, value));
  }

  auto stream = std::make_unique<Stream>();
  stream->held = hold_body;
  nghttp2_data_provider provider{};
  nghttp2_data_provider* body = nullptr;
  if (request.body) {
    stream->body = *request.body;
    provider.source.ptr = stream.get();
    provider.read_callback = read_body;
    body = &provider;
  }
  int32_t id =
      nghttp2_submit_request(session_.get(), nullptr, nva.data(), nva.size(), body, nullptr);
  if (id < 0) {
    return Error{std::string("nghttp2_submit_request: ") + nghttp2_strerror(id)};
  }
  streams_[id] = std::move(stream);
  return id;
}

Result<void> Http2Connection::release_body(std::int32_t stream_id) {
  Stream* stream = find_stream(*this, stream_id);
  if (stream == nullptr) {
    return Error{"no such stream"};
  }
  stream->held = false;
  nghttp2_session_resume_data(session_.get(), stream_id);
  return {};
}

Result<void> Http2Connection::flush(Deadline deadline) {
  while (true) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
    if (n < 0) {
      return Error{std::string("nghttp2_session_mem_send: ") +
                   nghttp2_strerror(static_cast<int>(n))};
    }
    if (n == 0) {
      return {};
    }
    auto sent = connection_.send_all(
        std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(n)), deadline);
    if (!sent) {
      return sent.error();
    }
  }
}

Result<void> Http2Connection::exchange(Deadline deadline) {
  if (auto sent = flush(deadline); !sent) {
    return sent;
  }
  auto chunk = connection_.read_some(deadline);
  if (!chunk) {
    return chunk.error();
  }
  if (chunk->empty()) {
    return Error{"the service closed the HTTP/2 connection"};
  }
  bytes_received_ += chunk->size();
  ssize_t used = nghttp2_session_mem_recv(
      session_.get(), reinterpret_cast<const uint8_t*>(chunk->data()), chunk->size());
  if (used < 0) {
    return Error{std::string("nghttp2_session_mem_recv: ") +
                 nghttp2_strerror(static_cast<int>(used))};
  }
  return flush(deadline);
}

Result<Response> Http2Connection::wait_response(std::int32_t stream_id, Deadline deadline) {
  Stream* stream = find_stream(*this, stream_id);
  if (stream == nullptr) {
    return Error{"no such stream"};
  }
  while (!stream->closed) {
    if (auto step = exchange(deadline); !step) {
      return Error{step.error().text + " (HTTP/2 stream " + std::to_string(stream_id) +
                   " still open)"};
    }
  }
  if (stream->response.status == 0) {
    return Error{"HTTP/2 stream reset without a response, error code " +
                 std::to_string(stream->error_code)};
  }
  return stream->response;
}

Result<Response> send_http2(const Request& request, Deadline deadline) {
  auto connection = Http2Connection::open();
  if (!connection) {
    return connection.error();
  }
  auto stream_id = (*connection)->submit(request);
  if (!stream_id) {
    return stream_id.error();
  }
  return (*connection)->wait_response(*stream_id, deadline);
}

}  // namespace orvane::e2e
