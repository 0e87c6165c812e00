#include "hub/server/http2_session.h"

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <charconv>
#include <cstring>
#include <optional>

#include "hub/server/http_date.h"

namespace orvane::hub {

namespace asio = boost::asio;

struct Http2Session::Stream {
  std::int32_t id = 0;
  RequestHead head;
  std::optional<std::string> host_field;  // a host header beside :authority
  // The request's header list as the client's encoder counts it (RFC 9113
  // 6.5.2: name, value and 32 bytes per field), and whether it passed the limit.
  std::size_t head_bytes = 0;
  bool head_too_large = false;
  bool awaiting_body = false;  // the route takes the body and it is still arriving
  bool has_body_place = false;
  // Made from the head. A route that reads no body runs once the request has
  // ended: a reply sent while the client still uploads is one some clients
  // never finish reading.
  std::optional<RequestExchange> exchange;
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

namespace {

Http2Session& session_of(void* user_data) { return *static_cast<Http2Session*>(user_data); }

int on_begin_frame(nghttp2_session* session, const nghttp2_frame_hd* hd, void* user_data) {
  // A request on a stream id the client skipped: nghttp2 ignores it (see
  // Http2StreamIds), so the connection error is raised here. Terminating sets
  // nghttp2 to ignore the rest of the input and queues the GOAWAY; the
  // connection closes once it is sent.
  if (hd->type == NGHTTP2_HEADERS && hd->stream_id % 2 == 1 &&
      !session_of(user_data).accept_headers(static_cast<std::uint32_t>(hd->stream_id))) {
    return nghttp2_session_terminate_session(session, NGHTTP2_PROTOCOL_ERROR) == 0
               ? 0
               : NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    session_of(user_data).begin_stream(frame->hd.stream_id);
  }
  return 0;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
              std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
              std::uint8_t, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
    return 0;  // trailers play no part
  }
  Http2Session::Stream* stream = session_of(user_data).find_stream(frame->hd.stream_id);
  if (stream == nullptr) {
    return 0;
  }
  // nghttp2 announces our SETTINGS_MAX_HEADER_LIST_SIZE but leaves holding
  // clients to it to us.
  stream->head_bytes += name_length + value_length + 32;
  if (stream->head_bytes > HTTP2_HEADER_LIST_BYTES) {
    stream->head_too_large = true;
    return 0;
  }
  std::string_view key(reinterpret_cast<const char*>(name), name_length);
  std::string_view text(reinterpret_cast<const char*>(value), value_length);
  // nghttp2 hands header names in lower case.
  if (key == ":method") {
    stream->head.method = text;
  } else if (key == ":path") {
    stream->head.target = text;
  } else if (key == ":authority") {
    stream->head.host = std::string(text);
  } else if (key == "host") {
    if (!stream->host_field) {
      stream->host_field = std::string(text);
    }
  } else {
    take_request_field(stream->head, key, text);
  }
  return 0;
}

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  Http2Session& session = session_of(user_data);
  const std::int32_t id = frame->hd.stream_id;
  switch (frame->hd.type) {
    case NGHTTP2_HEADERS:
      if (frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        session.on_request_head(id, (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0);
      }
      break;
    case NGHTTP2_DATA:
      break;
    default:
      return 0;
  }
  if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
    session.on_request_end(id);
  }
  return 0;
}

int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                  std::size_t length, void* user_data) {
  session_of(user_data).on_body_chunk(
      id, std::string_view(reinterpret_cast<const char*>(data), length));
  return 0;
}

int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user_data) {
  session_of(user_data).close_stream(id);
  return 0;
}

ssize_t read_reply_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                        std::uint32_t* flags, nghttp2_data_source* source, void* user_data) {
  auto* stream = static_cast<Http2Session::Stream*>(source->ptr);
  std::size_t n = std::min(length, stream->reply_body.size() - stream->sent);
  std::memcpy(buffer, stream->reply_body.data() + stream->sent, n);
  stream->sent += n;
  if (stream->sent == stream->reply_body.size()) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    session_of(user_data).on_reply_sent(*stream);
  }
  return static_cast<ssize_t>(n);
}

nghttp2_nv header(std::string_view name, std::string_view value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NO_COPY_NAME | NGHTTP2_NV_FLAG_NO_COPY_VALUE};
}

}  // namespace

Http2Session::Http2Session(asio::ip::tcp::socket socket, std::string_view received,
                           const SessionContext& context)
    : socket_(std::move(socket)),
      context_(context),
      pending_input_(received),
      deadline_(socket_.get_executor()),
      last_read_(std::chrono::steady_clock::now()) {}

Http2Session::~Http2Session() = default;

void Http2Session::run() {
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
  nghttp2_session* raw = nullptr;
  int rv = nghttp2_session_server_new3(&raw, callbacks, this, option, memory_.mem());
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) {
    return;
  }
  session_.reset(raw);

  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, HTTP2_MAX_CONCURRENT_STREAMS},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, HTTP2_HEADER_LIST_BYTES},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0},
  };
  nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(session_.get(), NGHTTP2_FLAG_NONE, 0,
                                        HTTP2_CONNECTION_WINDOW);

  std::string received = std::move(pending_input_);
  if (!feed(reinterpret_cast<const std::uint8_t*>(received.data()), received.size())) {
    return;
  }
  do_write();
  do_read();
  deadline_.watch([self = shared_from_this()] { self->on_deadline(); });
}

void Http2Session::close_socket() {
  closed_ = true;
  deadline_.cancel();
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

bool Http2Session::sending() const { return writing_ || replies_unsent_ != 0; }

void Http2Session::update_deadline() {
  if (closed_) {
    return;
  }
  if (sending()) {
    deadline_.expect_by(last_write_ + REPLY_TIMEOUT);
  } else if (replies_pending_ != 0) {
    deadline_.hold();
  } else {
    // Idle: counted from what came last, the client's bytes or our reply.
    deadline_.expect_by(std::max(last_read_, last_write_) + HEAD_TIMEOUT);
  }
}

void Http2Session::on_deadline() {
  if (closed_) {
    return;
  }
  if (sending()) {
    close_socket();
    return;
  }
  // GOAWAY; its write is watched in turn, so that a client that never takes
  // it cannot keep the connection either.
  nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR);
  last_read_ = std::chrono::steady_clock::now();
  do_write();
}

bool Http2Session::feed(const std::uint8_t* data, std::size_t size) {
  // Replies made while the input is read go out together once it is read.
  feeding_ = true;
  ssize_t consumed = nghttp2_session_mem_recv(session_.get(), data, size);
  feeding_ = false;
  if (consumed < 0) {
    close_socket();
    return false;
  }
  return true;
}

void Http2Session::do_read() {
  socket_.async_read_some(asio::buffer(read_buffer_),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            if (ec || self->closed_) {
                              self->close_socket();
                              self->streams_.clear();
                              return;
                            }
                            self->last_read_ = std::chrono::steady_clock::now();
                            if (!self->feed(self->read_buffer_.data(), n)) {
                              return;
                            }
                            self->do_write();
                            self->update_deadline();
                            if (nghttp2_session_want_read(self->session_.get())) {
                              self->do_read();
                            }
                          });
}

void Http2Session::do_write() {
  if (writing_ || closed_) {
    update_deadline();
    return;
  }
  write_buffer_.clear();
  for (;;) {
    const std::uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
    if (n < 0) {
      close_socket();
      return;
    }
    if (n == 0) {
      break;
    }
    write_buffer_.insert(write_buffer_.end(), data, data + n);
    if (write_buffer_.size() >= HTTP2_WRITE_BATCH_BYTES) {
      break;
    }
  }
  if (write_buffer_.empty()) {
    if (!nghttp2_session_want_read(session_.get()) && !nghttp2_session_want_write(session_.get())) {
      close_socket();
    }
    update_deadline();
    return;
  }
  writing_ = true;
  last_write_ = std::chrono::steady_clock::now();
  update_deadline();
  asio::async_write(socket_, asio::buffer(write_buffer_),
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                      self->writing_ = false;
                      self->last_write_ = std::chrono::steady_clock::now();
                      if (ec) {
                        self->close_socket();
                        return;
                      }
                      self->do_write();
                    });
}

Http2Session::Stream* Http2Session::begin_stream(std::int32_t id) {
  std::unique_ptr<Stream> stream;
  if (spare_streams_.empty()) {
    stream = std::make_unique<Stream>();
  } else {
    stream = std::move(spare_streams_.back());
    spare_streams_.pop_back();
  }
  Stream* raw = stream.get();
  raw->id = id;
  raw->slot = streams_.size();
  streams_.push_back(std::move(stream));
  // nghttp2 keeps the stream's record for us: a lookup by id is its own.
  nghttp2_session_set_stream_user_data(session_.get(), id, raw);
  return raw;
}

Http2Session::Stream* Http2Session::find_stream(std::int32_t id) {
  if (closed_) {
    return nullptr;  // the streams are gone
  }
  return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session_.get(), id));
}

void Http2Session::on_request_head(std::int32_t id, bool body_follows) {
  Stream* stream = find_stream(id);
  if (stream == nullptr) {
    return;
  }
  if (stream->host_field) {
    if (stream->head.host &&
        !boost::beast::iequals(*stream->host_field, *stream->head.host)) {
      // Two names for the host: malformed, and a stream error, so that no
      // screen has to choose between them.
      nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_PROTOCOL_ERROR);
      return;
    }
    stream->head.host = std::move(stream->host_field);
  }
  if (stream->head_too_large) {
    // Refused as HTTP/1 refuses an oversize head: an empty 431, no route tried.
    submit_reply(id, Reply{431, {}, {}, {}});
  } else {
    stream->exchange.emplace(*context_.routes, stream->head);
    if (stream->exchange->needs_body()) {
      stream->awaiting_body = true;
      if (body_follows) {
        ask_body_place(*stream);
      }
      return;
    }
    // DATA that still arrives for such a route is dropped.
  }
  if (body_follows) {
    open_window(id);  // what comes is dropped and its window given back at once
  }
}

void Http2Session::open_window(std::int32_t id) {
  nghttp2_submit_window_update(session_.get(), NGHTTP2_FLAG_NONE, id, HTTP2_BODY_WINDOW);
}

void Http2Session::ask_body_place(Stream& stream) {
  if (body_places_taken_ < HTTP2_BODIES_AT_ONCE) {
    ++body_places_taken_;
    stream.has_body_place = true;
    open_window(stream.id);
    return;
  }
  waiting_for_place_.push_back(stream.id);
}

void Http2Session::free_body_place(Stream& stream) {
  if (!stream.has_body_place) {
    // It may still wait for a place: only streams that wait stay in the line,
    // so it never grows past the open streams.
    if (auto at = std::find(waiting_for_place_.begin(), waiting_for_place_.end(), stream.id);
        at != waiting_for_place_.end()) {
      waiting_for_place_.erase(at);
    }
    return;
  }
  stream.has_body_place = false;
  --body_places_taken_;
  while (!waiting_for_place_.empty() && body_places_taken_ < HTTP2_BODIES_AT_ONCE) {
    const std::int32_t next = waiting_for_place_.front();
    waiting_for_place_.pop_front();
    Stream* waiting = find_stream(next);
    if (waiting != nullptr) {
      ask_body_place(*waiting);
    }
  }
}

void Http2Session::on_body_chunk(std::int32_t id, std::string_view chunk) {
  Stream* stream = find_stream(id);
  if (stream == nullptr) {
    return;
  }
  if (!stream->awaiting_body) {
    nghttp2_session_consume(session_.get(), id, chunk.size());
    return;
  }
  if (stream->body.bytes.size() + chunk.size() > RequestExchange::BODY_LIMIT) {
    // The rest of the body is dropped as it comes, its window given back.
    stream->awaiting_body = false;
    nghttp2_session_consume_stream(session_.get(), id, stream->body.bytes.size());
    nghttp2_session_consume(session_.get(), id, chunk.size());
    release_body(*stream);
    free_body_place(*stream);
    stream->body.state = RequestBody::State::TooLarge;
    stream->exchange->take_body(stream->head, stream->body);
    dispatch(*stream);
    return;
  }
  stream->body.bytes.append(chunk);
}

void Http2Session::on_request_end(std::int32_t id) {
  Stream* stream = find_stream(id);
  if (stream == nullptr) {
    return;
  }
  if (!stream->exchange) {
    return;  // refused from its head, or already answered
  }
  if (stream->exchange->needs_body()) {
    if (!stream->awaiting_body) {
      return;
    }
    stream->awaiting_body = false;
    stream->exchange->take_body(stream->head, stream->body);
    release_body(*stream);  // decoded into the exchange
    free_body_place(*stream);
  }
  dispatch(*stream);
}

void Http2Session::release_body(Stream& stream) {
  const std::size_t held = stream.body.bytes.size();
  std::string().swap(stream.body.bytes);
  if (held != 0 && session_) {
    nghttp2_session_consume_connection(session_.get(), held);
  }
}

void Http2Session::close_stream(std::int32_t id) {
  Stream* stream = find_stream(id);
  if (stream == nullptr) {
    return;
  }
  stream->awaiting_body = false;
  release_body(*stream);  // a body the client gave up on
  free_body_place(*stream);
  on_reply_sent(*stream);  // or a reply it no longer wants
  nghttp2_session_set_stream_user_data(session_.get(), id, nullptr);
  const std::size_t slot = stream->slot;
  std::unique_ptr<Stream> closed = std::move(streams_[slot]);
  if (slot + 1 != streams_.size()) {
    streams_[slot] = std::move(streams_.back());
    streams_[slot]->slot = slot;
  }
  streams_.pop_back();
  // Kept for the next stream, with the capacity its texts grew to.
  if (spare_streams_.size() < SPARE_STREAMS) {
    *closed = Stream{};
    spare_streams_.push_back(std::move(closed));
  }
}

void Http2Session::on_reply_sent(Stream& stream) {
  if (stream.reply_unsent) {
    stream.reply_unsent = false;
    --replies_unsent_;
    stream.render_hold.reset();
    update_deadline();
  }
}

void Http2Session::dispatch(Stream& stream) {
  RequestExchange exchange = std::move(*stream.exchange);
  stream.exchange.reset();
  ++replies_pending_;
  update_deadline();
  reply_to_exchange(context_, socket_.get_executor(), std::move(exchange),
                    [self = shared_from_this(), id = stream.id](Reply&& reply) {
                      --self->replies_pending_;
                      self->submit_reply(id, std::move(reply));
                    });
}

void Http2Session::submit_reply(std::int32_t id, Reply&& reply) {
  Stream* stream = find_stream(id);
  if (stream == nullptr || closed_) {
    return;  // the client reset the stream or the connection went away meanwhile
  }
  std::to_chars(stream->status.data(), stream->status.data() + stream->status.size(),
                reply.status);  // every status the service sends has three digits
  stream->content_type = reply.content_type;
  const std::string_view date = http_date_now();
  stream->date_size = std::min(date.size(), stream->date.size());
  std::memcpy(stream->date.data(), date.data(), stream->date_size);
  stream->reply = std::move(reply);
  stream->reply_body = stream->reply.body_bytes();
  stream->content_length_size =
      std::to_chars(stream->content_length.data(),
                    stream->content_length.data() + stream->content_length.size(),
                    stream->reply_body.size())
          .ptr -
      stream->content_length.data();
  nghttp2_nv headers[4];
  std::size_t count = 0;
  headers[count++] = header(":status", {stream->status.data(), stream->status.size()});
  if (!stream->content_type.empty()) {  // the empty 431 has none
    headers[count++] = header("content-type", stream->content_type);
  }
  headers[count++] =
      header("content-length", {stream->content_length.data(), stream->content_length_size});
  headers[count++] = header("date", {stream->date.data(), stream->date_size});
  nghttp2_data_provider provider{};
  provider.source.ptr = stream;
  provider.read_callback = read_reply_body;
  // A reply to HEAD has the length of the body it stands for, but no body.
  const bool head_request = stream->head.method == "HEAD";
  if (!head_request) {
    stream->reply_unsent = true;
    ++replies_unsent_;
    if (stream->reply.shared_body) {
      // Past the render budget the oldest holders are ended: the whole
      // connection, since its other streams wait behind the same reader.
      stream->render_hold = RenderHold::take(
          stream->reply.shared_body,
          [weak = weak_from_this(), executor = socket_.get_executor()] {
            asio::post(executor, [weak] {
              if (auto self = weak.lock(); self && !self->closed_) {
                self->close_socket();
              }
            });
          });
    }
  }
  last_write_ = std::chrono::steady_clock::now();
  nghttp2_submit_response(session_.get(), id, headers, count, head_request ? nullptr : &provider);
  if (!feeding_) {
    do_write();
  } else {
    update_deadline();
  }
}

}  // namespace orvane::hub
