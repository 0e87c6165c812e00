#include "control/http2/http2_session.h"

#include <algorithm>
#include <array>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <cassert>
#include <cstddef>
#include <new>
#include <optional>

#include "control/api/request_target.h"
#include "control/http2/http2_callbacks.h"
#include "control/session/connection_ends.h"

namespace orvane::control {

namespace asio = boost::asio;

namespace {

// A write buffer that a few small replies grew to (pings, starts, refusals)
// is taken again from the heap's caches at little cost; one grown larger
// costs page faults and copies each time.
constexpr std::size_t HTTP2_WRITE_BUFFER_KEPT_BYTES = 4 * 1024;

}  // namespace

Http2Session::Http2Session(ControlSocket socket, std::string_view received,
                           const SessionContext& context,
                           std::chrono::steady_clock::time_point opened,
                           std::chrono::steady_clock::duration hibernate_delay)
    : socket_(std::move(socket)),
      context_(context),
      hibernation_(memory_),
      hibernate_delay_(hibernate_delay),
      pending_input_(received),
      write_buffer_(Http2Allocator<std::uint8_t>(memory_)),
      state_(opened),
      deadline_(socket_.get_executor()),
      streams_(Http2Allocator<StreamPtr>(memory_)),
      spare_streams_(Http2Allocator<StreamPtr>(memory_)) {}

std::size_t Http2Session::held_bytes() const {
  std::size_t held = memory_.held_bytes() + pending_input_.capacity();
  // The spare streams keep the capacity their texts grew to.
  for (const auto* list : {&streams_, &spare_streams_}) {
    for (const StreamPtr& stream : *list) {
      if (stream) {
        held += control::held_bytes(stream->head) + stream->body.bytes.capacity() +
                (stream->host_field ? stream->host_field->capacity() : 0);
      }
    }
  }
  return held;
}

void Http2Session::StreamDeleter::operator()(Http2Stream* stream) const {
  stream->~Http2Stream();
  memory->release(stream);
}

Http2Session::~Http2Session() {
  note_heap_work();  // the end of a connection ends a piece of work for the heap
}

void Http2Session::run() {
  nghttp2_session* raw = start_http2_server_session(*this, memory_.mem());
  if (raw == nullptr) {
    return;
  }
  session_.reset(raw);
  // Reads take the rest of what the socket holds without waiting (do_read).
  boost::system::error_code failed;
  socket_.non_blocking(true, failed);
  if (failed) {
    close_socket();
    return;
  }

  std::string received = std::move(pending_input_);
  if (!feed(reinterpret_cast<const std::uint8_t*>(received.data()), received.size())) {
    return;
  }
  // Watched from before the first write: the timer is set to the deadline as
  // it stands, which for the first request head may be near already (the
  // protocol took time to tell), and a write under way would put it off.
  if (!state_.closed) {
    if (hibernate_delay_ > std::chrono::steady_clock::duration::zero()) {
      deadline_.look_every(hibernate_delay_);
    }
    deadline_.watch([self = shared_from_this()] { self->on_deadline(); },
                    [self = shared_from_this()] { self->look(); });
  }
  do_write();
  wait_for_bytes();
}

void Http2Session::close_socket() {
  change(Http2Event::Closed);
  deadline_.cancel();
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

void Http2Session::change(Http2Event event, Http2ConnectionState::Clock::time_point body_begun) {
  state_.apply(event, Http2ConnectionState::Clock::now(), body_begun);
  if (const auto due = state_.due()) {
    deadline_.expect_by(*due);
  } else {
    deadline_.hold();
  }
}

void Http2Session::on_deadline() {
  if (state_.closed) {
    return;
  }
  if (state_.sending() || state_.going_away) {
    close_socket();
    return;
  }
  if (!session_ && !wake()) {
    return;
  }
  // A request head or a body overdue: GOAWAY; its write is watched in turn, so that a client that
  // never takes it cannot keep the connection either.
  nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR);
  change(Http2Event::GoingAway);
  do_write();
}

bool Http2Session::feed(const std::uint8_t* data, std::size_t size) {
  // Replies made while the input is read go out together once it is read.
  change(Http2Event::FeedBegun);
  hibernation_.saw(data, size);
  ssize_t consumed = nghttp2_session_mem_recv(session_.get(), data, size);
  change(Http2Event::FeedEnded);
  if (consumed < 0) {
    close_socket();
    return false;
  }
  return true;
}

void Http2Session::wait_for_bytes() {
  // A read of one byte: nghttp2 keeps what it needs of a frame not yet
  // whole, so a session waiting for its client holds no buffer. (A read, not
  // a wait for readiness: on Windows that wait would take a thread of its
  // own in the runtime.)
  socket_.async_read_some(
      asio::buffer(&first_byte_, 1),
      asio::bind_allocator(ExactBlocks<void>(),
                           [self = shared_from_this()](boost::system::error_code ec,
                                                       std::size_t n) { self->do_read(ec, n); }));
}

void Http2Session::do_read(boost::system::error_code ec, std::size_t n) {
  // The rest of what has arrived goes through the thread's own buffer.
  thread_local std::array<std::uint8_t, HTTP2_READ_BYTES> received;
  if (!ec && n == 1) {
    received[0] = first_byte_;
    boost::system::error_code rest_failed;
    n += socket_.read_some(asio::buffer(received.data() + 1, received.size() - 1), rest_failed);
    // Nothing more yet, or an end or error the next read reports.
  }
  on_read(ec, received.data(), n);
}

void Http2Session::on_read(boost::system::error_code ec, const std::uint8_t* data, std::size_t n) {
  if (ec || state_.closed) {
    close_socket();
    streams_.clear();
    return;
  }
  change(Http2Event::BytesRead);
  if (!session_ && !wake()) {
    return;
  }
  if (!feed(data, n)) {
    return;
  }
  do_write();
  if (nghttp2_session_want_read(session_.get())) {
    wait_for_bytes();
  }
}

void Http2Session::do_write() {
  if (state_.writing || state_.closed) {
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
      return;
    }
    if (streams_.empty()) {
      rest();
    }
    return;
  }
  change(Http2Event::WriteBegun);
  asio::async_write(socket_, asio::buffer(write_buffer_),
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                      self->on_write(ec);
                    });
}

void Http2Session::on_write(boost::system::error_code ec) {
  change(Http2Event::WriteEnded);
  if (ec) {
    close_socket();
    return;
  }
  do_write();
}

void Http2Session::rest() {
  // Until the client sends again, which may be never, the session keeps only
  // nghttp2's own state: thousands of idle clients then cost little more
  // than their sockets. The next request takes these again from the heap,
  // where the sessions in flight reuse each other's. A write buffer grown
  // past a few replies stays until the session is quiet for the hibernation
  // delay (look): a client with a few streams at a time finds none open
  // between its batches, and growing the buffer again for each (its pages
  // touched anew, the bytes copied at every doubling) cost about a quarter
  // of the throughput of replies the size of a full log.
  if (write_buffer_.capacity() <= HTTP2_WRITE_BUFFER_KEPT_BYTES) {
    decltype(write_buffer_)(write_buffer_.get_allocator()).swap(write_buffer_);
  }
  spare_streams_.clear();
  if (hibernate_delay_ <= std::chrono::steady_clock::duration::zero()) {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->look(); });
  }
}

// Hibernation: a session quiet for HTTP2_HIBERNATE_DELAY keeps only what
// Http2Hibernation records, and a client that waits minutes between requests
// then costs a few hundred bytes rather than nghttp2's 11 KiB. A session
// between two batches of requests is never quiet that long.

bool Http2Session::quiet() const {
  return session_ && !state_.closed && !state_.going_away && !state_.feeding &&
         !state_.sending() && state_.replies_pending == 0 && streams_.empty() &&
         write_buffer_.empty() && nghttp2_session_want_write(session_.get()) == 0 &&
         nghttp2_session_want_read(session_.get()) != 0;
}

void Http2Session::look() {
  const auto now = std::chrono::steady_clock::now();
  if (!quiet() || now - std::max(state_.last_read, state_.last_write) < hibernate_delay_) {
    return;
  }
  shed();
  // What the connection's window owes (DATA nobody took, padding) goes back
  // first, so that a new session's window is the one it starts with; the
  // next look hibernates.
  const std::int32_t owed = nghttp2_session_get_effective_recv_data_length(session_.get());
  if (owed > 0) {
    give_back_connection_window(static_cast<std::size_t>(owed));
    do_write();
    return;
  }
  if (hibernation_.can_sleep(session_.get(), http2_settings(), HTTP2_CONNECTION_WINDOW)) {
    hibernate();
  }
}

void Http2Session::shed() {
  // Also for a session that cannot hibernate.
  decltype(write_buffer_)(write_buffer_.get_allocator()).swap(write_buffer_);
}

void Http2Session::hibernate() {
  hibernation_.sleep(session_.get());
  session_.reset();
  decltype(streams_)(streams_.get_allocator()).swap(streams_);
  decltype(spare_streams_)(spare_streams_.get_allocator()).swap(spare_streams_);
  deadline_.stop_looking();  // until it wakes, the timer waits for the idle deadline only
  note_heap_work();          // what it gave up goes back to the system with the next trim
}

bool Http2Session::wake() {
  nghttp2_session* raw = start_http2_server_session(*this, memory_.mem());
  if (raw == nullptr) {
    close_socket();
    return false;
  }
  session_.reset(raw);
  nghttp2_session_set_user_data(raw, nullptr);  // what it is fed now was taken before
  const bool restored = hibernation_.wake(raw, HTTP2_CONNECTION_WINDOW);
  nghttp2_session_set_user_data(raw, this);
  // A session that does not come back as it went is a fault of ours; the
  // client loses the connection rather than get answers from another state.
  assert(restored && "a hibernated session came back as it was recorded");
  if (!restored) {
    close_socket();
    return false;
  }
  if (hibernate_delay_ > std::chrono::steady_clock::duration::zero()) {
    deadline_.look_within(hibernate_delay_);
  }
  return true;
}

bool Http2Session::on_headers_begun(std::int32_t id) {
  // A request on a stream id the client skipped: nghttp2 ignores it (see
  // Http2StreamIds), so the connection error is raised here. Terminating sets
  // nghttp2 to ignore the rest of the input and queues the GOAWAY; the
  // connection closes once it is sent.
  if (stream_ids_.accept_headers(static_cast<std::uint32_t>(id))) {
    return true;
  }
  return nghttp2_session_terminate_session(session_.get(), NGHTTP2_PROTOCOL_ERROR) == 0;
}

void Http2Session::begin_stream(std::int32_t id) {
  StreamPtr stream;
  if (spare_streams_.empty()) {
    Http2Stream* place = Http2Allocator<Http2Stream>(memory_).allocate(1);
    stream = StreamPtr(new (place) Http2Stream(), StreamDeleter{&memory_});
  } else {
    stream = std::move(spare_streams_.back());
    spare_streams_.pop_back();
  }
  Http2Stream* raw = stream.get();
  raw->id = id;
  raw->slot = streams_.size();
  streams_.push_back(std::move(stream));
  // nghttp2 keeps the stream's record for us: a lookup by id is its own.
  nghttp2_session_set_stream_user_data(session_.get(), id, raw);
}

Http2Stream* Http2Session::find_stream(std::int32_t id) {
  if (state_.closed) {
    return nullptr;  // the streams are gone
  }
  return static_cast<Http2Stream*>(nghttp2_session_get_stream_user_data(session_.get(), id));
}

void Http2Session::on_request_field(std::int32_t id, std::string_view name,
                                    std::string_view value) {
  if (Http2Stream* stream = find_stream(id)) {
    take_http2_field(*stream, name, value);
  }
}

void Http2Session::on_request_head(std::int32_t id, bool body_follows) {
  Http2Stream* stream = find_stream(id);
  if (stream == nullptr) {
    return;
  }
  change(Http2Event::RequestHead);
  // The requests of one read arrived together: a render made for the first of
  // them is current for the others too.
  stream->head.received_at = state_.last_read;
  if (stream->host_field) {
    if (stream->head.host && !boost::beast::iequals(*stream->host_field, *stream->head.host)) {
      // Two names for the host: malformed, and a stream error, so that no
      // screen has to choose between them.
      nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_PROTOCOL_ERROR);
      return;
    }
    stream->head.host = std::move(stream->host_field);
  }
  if (!is_wellformed_target(stream->head.method, stream->head.target)) {
    // A malformed request, refused as the two hosts above.
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_PROTOCOL_ERROR);
    return;
  }
  if (stream->head_too_large) {
    // Refused as HTTP/1 refuses an oversize head: an empty 431, no route tried.
    submit_reply(id, Reply{431, {}, {}, {}});
  } else {
    stream->head.asked_over = connection_ends_reader(socket_);
    stream->call = route_request(*context_.routes, stream->head);
    if (stream->call->wants_body()) {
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

void Http2Session::on_body_chunk(std::int32_t id, std::string_view chunk) {
  Http2Stream* stream = find_stream(id);
  if (stream == nullptr) {
    return;
  }
  if (!stream->awaiting_body) {
    nghttp2_session_consume_stream(session_.get(), id, chunk.size());
    give_back_connection_window(chunk.size());
    return;
  }
  if (stream->body.bytes.size() + chunk.size() > START_BODY_LIMIT) {
    // The rest of the body is dropped as it comes, its window given back.
    stream->awaiting_body = false;
    nghttp2_session_consume_stream(session_.get(), id, stream->body.bytes.size() + chunk.size());
    give_back_connection_window(chunk.size());
    release_body(*stream);
    free_body_place(*stream);
    stream->body.state = RequestBody::State::TooLarge;
    take_body(*stream->call, stream->body);
    dispatch(*stream);
    return;
  }
  stream->body.bytes.append(chunk);
}

void Http2Session::on_request_end(std::int32_t id) {
  Http2Stream* stream = find_stream(id);
  if (stream == nullptr) {
    return;
  }
  if (!stream->call) {
    return;  // refused from its head, or already answered
  }
  if (stream->call->wants_body()) {
    if (!stream->awaiting_body) {
      return;
    }
    stream->awaiting_body = false;
    take_body(*stream->call, stream->body);
    release_body(*stream);  // decoded into the call
    free_body_place(*stream);
  }
  dispatch(*stream);
}

void Http2Session::close_stream(std::int32_t id) {
  Http2Stream* stream = find_stream(id);
  if (stream == nullptr) {
    return;
  }
  stream->awaiting_body = false;
  release_body(*stream);  // a body the client gave up on
  free_body_place(*stream);
  on_reply_sent(*stream);  // or a reply it no longer wants
  nghttp2_session_set_stream_user_data(session_.get(), id, nullptr);
  const std::size_t slot = stream->slot;
  StreamPtr closed = std::move(streams_[slot]);
  if (slot + 1 != streams_.size()) {
    streams_[slot] = std::move(streams_.back());
    streams_[slot]->slot = slot;
  }
  streams_.pop_back();
  // Kept for the next stream, with the capacity its texts grew to.
  if (spare_streams_.size() < SPARE_STREAMS) {
    *closed = Http2Stream{};
    spare_streams_.push_back(std::move(closed));
  }
}

void Http2Session::on_reply_sent(Http2Stream& stream) {
  if (stream.reply_unsent) {
    stream.reply_unsent = false;
    stream.render_hold.reset();
    change(Http2Event::ReplySent);
  }
}

void Http2Session::dispatch(Http2Stream& stream) {
  RouteCall call = std::move(*stream.call);
  stream.call.reset();
  change(Http2Event::HandlerBegun);
  answer_on(context_, socket_.get_executor(), std::move(call),
            [self = shared_from_this(), id = stream.id](Reply&& reply) {
              self->change(Http2Event::HandlerEnded);
              self->submit_reply(id, std::move(reply));
            });
}

void Http2Session::submit_reply(std::int32_t id, Reply&& reply) {
  Http2Stream* stream = find_stream(id);
  if (stream == nullptr || state_.closed) {
    return;  // the client reset the stream or the connection went away meanwhile
  }
  std::array<nghttp2_nv, 4> headers;
  const std::size_t count = hold_http2_reply(*stream, std::move(reply), headers);
  nghttp2_data_provider provider = http2_reply_body(*stream);
  // A reply to HEAD has the length of the body it stands for, but no body.
  const bool head_request = stream->head.method == "HEAD";
  if (!head_request) {
    stream->reply_unsent = true;
    if (stream->reply.shared_body) {
      // Past the render budget the oldest holders are ended: the whole
      // connection, since its other streams wait behind the same reader.
      stream->render_hold = RenderHold::take(
          stream->reply.shared_body, [weak = weak_from_this(), executor = socket_.get_executor()] {
            asio::post(executor, [weak] {
              if (auto self = weak.lock(); self && !self->state_.closed) {
                self->close_socket();
              }
            });
          });
    }
  }
  nghttp2_submit_response(session_.get(), id, headers.data(), count,
                          head_request ? nullptr : &provider);
  change(head_request ? Http2Event::ReplyQueued : Http2Event::ReplySubmitted);
  if (!state_.feeding) {
    do_write();
  }
}

// The flow control of start bodies: which streams hold one of the few body
// places and have their window open, and the connection's window given back
// as bodies are used up.

void Http2Session::open_window(std::int32_t id) {
  nghttp2_submit_window_update(session_.get(), NGHTTP2_FLAG_NONE, id, HTTP2_BODY_WINDOW);
}

void Http2Session::ask_body_place(Http2Stream& stream) {
  if (!body_places_.ask(stream.id)) {
    return;  // its window opens when its turn comes
  }
  stream.has_body_place = true;
  change(Http2Event::BodyBegun);
  stream.body_begun = state_.bodies_begun.back();
  open_window(stream.id);
}

void Http2Session::free_body_place(Http2Stream& stream) {
  if (!stream.has_body_place) {
    body_places_.leave_line(stream.id);  // it may still wait for a place
    return;
  }
  stream.has_body_place = false;
  change(Http2Event::BodyEnded, stream.body_begun);
  body_places_.free_place();
  while (const std::optional<std::int32_t> next = body_places_.next_in_line()) {
    if (Http2Stream* waiting = find_stream(*next)) {
      ask_body_place(*waiting);
    }
  }
}

void Http2Session::release_body(Http2Stream& stream) {
  const std::size_t held = stream.body.bytes.size();
  std::string().swap(stream.body.bytes);
  if (held != 0 && session_) {
    give_back_connection_window(held);
  }
}

void Http2Session::give_back_connection_window(std::size_t bytes) {
  // At once, not when half the connection's window has been used up (nghttp2's
  // own rule): bytes used but not yet given back could otherwise leave the
  // bodies that hold a place too little window to finish, and no body that
  // cannot finish is ever used up.
  if (bytes != 0) {
    nghttp2_submit_window_update(session_.get(), NGHTTP2_FLAG_NONE, 0,
                                 static_cast<std::int32_t>(bytes));
  }
}

}  // namespace orvane::control
