#include "control/http1/http1_session.h"

#include <array>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <string_view>
#include <utility>

#include "bounds.h"
#include "control/api/request_target.h"
#include "control/http1/http1_reply.h"
#include "control/session/connection_ends.h"
#include "control/session/http_date.h"

namespace orvane::control {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

bool is_parse_error(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

}  // namespace

Http1Session::Http1Session(ControlSocket socket, beast::flat_buffer received,
                           const SessionContext& context, ClientDeadline::Clock::time_point opened)
    : socket_(std::move(socket)),
      buffer_(std::move(received)),
      context_(context),
      state_(opened),
      deadline_(socket_.get_executor()) {
  buffer_.max_size(HTTP1_READ_BUFFER_BYTES);
}

std::size_t Http1Session::held_bytes() const {
  return read_buffer_bytes() + (parser_ ? parser_->held_bytes() : 0);
}

void Http1Session::run() {
  change(Http1Event::HeadAwaited);  // the first head is due from the opening
  watch_deadline();
  read_head();
}

Http1Session::~Http1Session() { note_heap_work(); }

void Http1Session::change(Http1Event event) {
  state_.apply(event, Http1SessionState::Clock::now());
  if (const auto due = state_.due()) {
    deadline_.expect_by(*due);
  } else {
    deadline_.hold();
  }
}

void Http1Session::watch_deadline() {
  deadline_.watch([self = shared_from_this()] {
    boost::system::error_code ignored;
    self->socket_.close(ignored);  // the pending read or write ends with an error
  });
}

void Http1Session::read_head() {
  parser_ = std::make_unique<RequestParser>();
  parser_->header_limit(MAX_HEAD_BYTES);
  parser_->body_limit(START_BODY_LIMIT);
  change(Http1Event::HeadAwaited);
  http::async_read_header(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](boost::system::error_code ec, std::size_t head_size) {
        self->on_read_head(ec, head_size);
      });
}

// Two request lines the parser refuses that HTTP asks a server to take: one
// empty line before it, which a client may send after a body (RFC 9112 2.2),
// and a later minor version of HTTP/1, answered as 1.1 (RFC 9110 2.5). The
// parser waits for the whole head before it reads the line, so the buffer
// holds it; it is mended in place, each way at most once per request.
bool Http1Session::mend_request_line() {
  char* bytes = static_cast<char*>(buffer_.data().data());
  const std::string_view head(bytes, buffer_.size());
  if (!state_.skipped_empty_line && head.starts_with("\r\n")) {
    change(Http1Event::SkippedEmptyLine);
    buffer_.consume(2);
    return true;
  }
  const std::size_t line_end = head.find("\r\n");
  constexpr std::string_view HTTP1 = " HTTP/1.";
  if (state_.mended_version || line_end == std::string_view::npos || line_end < HTTP1.size() + 1) {
    return false;
  }
  const char minor = head[line_end - 1];
  if (head.substr(line_end - HTTP1.size() - 1, HTTP1.size()) != HTTP1 || minor < '2' ||
      minor > '9') {
    return false;
  }
  change(Http1Event::MendedVersion);
  bytes[line_end - 1] = '1';
  return true;
}

void Http1Session::on_read_head(boost::system::error_code ec, std::size_t head_size) {
  change(Http1Event::HeadRead);
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
    close();
    return;
  }
  if ((ec == http::error::bad_method || ec == http::error::bad_version) && mend_request_line()) {
    read_head();  // the same head, by the same time
    return;
  }
  // The parser refuses a line's first byte before the rest has come: a lone
  // CR may yet be the empty line before a request (it arrives alone after
  // the one-byte read of an idle connection, or from a client that sends
  // slowly). Its LF is read before the line is judged.
  if (ec == http::error::bad_method && !state_.skipped_empty_line && buffer_.size() == 1 &&
      *static_cast<const char*>(buffer_.data().data()) == '\r') {
    change(Http1Event::HeadAwaited);
    socket_.async_read_some(buffer_.prepare(1), [self = shared_from_this()](
                                                    boost::system::error_code ec, std::size_t n) {
      self->change(Http1Event::HeadRead);
      if (ec) {
        self->close();
        return;
      }
      self->buffer_.commit(n);
      self->read_head();
    });
    return;
  }
  // A head that does not fit in the read buffer is as over the limit as one
  // the parser measured.
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    // The parser takes the request line on its own before the fields: if it
    // has no target yet, the line itself was over the limit.
    send_empty_reply(parser_->head.target.empty() ? 414 : 431);
    return;
  }
  // A declared length over the limit is known with the head; the head itself is
  // whole, so the request is routed and a start gets its 413.
  if (ec == http::error::body_limit) {
    change(Http1Event::BodyOverLimit);
    ec = {};
  }
  // Two Host fields leave the request's host in doubt (RFC 9112 3.2): as
  // malformed as a broken header line.
  if ((ec && is_parse_error(ec)) || (!ec && parser_->host_fields > 1)) {
    send_empty_reply(400);
    return;
  }
  if (ec) {
    close();  // timed out, reset or broken
    return;
  }
  if (parser_->head.target.size() > MAX_TARGET_BYTES) {
    send_empty_reply(414);
    return;
  }
  if (!is_wellformed_target(parser_->head.method, parser_->head.target)) {
    send_empty_reply(400);
    return;
  }
  // The parser bounds the request line and the fields each on their own.
  if (head_size > MAX_HEAD_BYTES) {
    send_empty_reply(431);
    return;
  }
  // Beast answers keep_alive() only for a finished head, and a declared length
  // over the limit stops the parser just short of that; such a connection
  // closes after its reply anyway. HTTP/1.0 has no transfer codings: such a
  // message's framing cannot be trusted, so it is read as sent and the
  // connection ends after it (RFC 9112 6.1), lest a request hidden in it be
  // read next.
  if (!state_.body_over_limit &&
      (!parser_->keep_alive() || (parser_->version < 11 && parser_->transfer_coded()))) {
    change(Http1Event::LastReply);
  }
  parser_->head.received_at = RequestClock::now();
  parser_->head.asked_over = connection_ends_reader(socket_);

  call_ = std::make_unique<RouteCall>(route_request(*context_.routes, parser_->head));
  if (call_->wants_body()) {
    read_body();
    return;
  }
  dispatch();
}

void Http1Session::read_body() {
  if (state_.body_over_limit) {
    on_read_body(http::error::body_limit);
    return;
  }
  if (parser_->is_done()) {
    on_read_body({});
    return;
  }
  if (!parser_->expects_continue) {
    do_read_body();
    return;
  }
  do_continue();
}

void Http1Session::do_continue() {
  // The client waits for this before it sends the body; it goes out only once
  // the method, the path and the content type have passed.
  change(Http1Event::ContinueSent);
  asio::async_write(socket_, asio::buffer(HTTP1_CONTINUE),
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                      self->on_continue(ec);
                    });
}

void Http1Session::on_continue(boost::system::error_code ec) {
  if (ec) {
    close();
    return;
  }
  do_read_body();
}

void Http1Session::do_read_body() {
  change(Http1Event::BodyAwaited);
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                     self->change(Http1Event::BodyRead);
                     self->on_read_body(ec);
                   });
}

void Http1Session::on_read_body(boost::system::error_code ec) {
  RequestBody body;
  if (ec == http::error::body_limit) {
    body.state = RequestBody::State::TooLarge;
    change(Http1Event::LastReply);  // the rest of the body is never read
  } else if (ec) {
    body.state = RequestBody::State::ReadFailed;
    // A chunk line (size and extensions) or the trailer section must fit in
    // the read buffer whole; Beast's own words for it name neither.
    body.description = ec == http::error::buffer_overflow ? "chunk line or trailer section too long"
                                                          : ec.message();
    change(Http1Event::LastReply);
  } else {
    body.bytes = std::move(parser_->body);
  }
  take_body(*call_, body);
  dispatch();
}

void Http1Session::dispatch() {
  RouteCall call = std::move(*call_);
  call_.reset();
  answer_on(context_, socket_.get_executor(), std::move(call),
            [self = shared_from_this()](Reply&& reply) { self->send_reply(std::move(reply)); });
}

void Http1Session::send_reply(Reply&& reply) {
  // A body the client holds back until it sees 100 Continue will never come,
  // and one over the limit is never read (BodyOverLimit says so already): the
  // connection cannot be reused.
  if (!parser_->is_done() && parser_->expects_continue && !state_.continue_sent) {
    change(Http1Event::LastReply);
  }
  Http1ReplyHead head;
  head.version = parser_->version;
  head.status = reply.status;
  head.content_type = reply.content_type;
  head.date = http_date_now();
  head.keep_alive = !state_.last_reply;
  head.head_request = parser_->head.method == "HEAD";
  if (reply.shared_body) {
    write_http1_reply_head(out_, head, reply.shared_body->size());
    if (!head.head_request) {
      shared_body_ = std::move(reply.shared_body);
      // Past the render budget the oldest holders are ended: this connection
      // then closes, and the pending write ends with an error.
      render_hold_ = RenderHold::take(shared_body_,
                                      [weak = weak_from_this(), executor = socket_.get_executor()] {
                                        asio::post(executor, [weak] {
                                          if (auto self = weak.lock()) {
                                            boost::system::error_code ignored;
                                            self->socket_.close(ignored);
                                          }
                                        });
                                      });
    }
  } else {
    write_http1_reply(out_, head, reply.body);
  }
  do_write();
}

void Http1Session::send_empty_reply(unsigned status) {
  change(Http1Event::LastReply);
  Http1ReplyHead head;
  head.status = status;
  head.date = http_date_now();
  head.keep_alive = false;
  write_http1_reply(out_, head, {});
  do_write();
}

void Http1Session::do_write() {
  // The client has as long to take a reply as to send a request: one that reads
  // nothing cannot hold the connection and its reply for ever.
  change(Http1Event::ReplyBegun);
  auto on_written = [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
    self->change(Http1Event::ReplyTaken);
    self->shared_body_.reset();
    self->render_hold_.reset();
    self->on_write(ec);
  };
  if (shared_body_) {
    const std::array<asio::const_buffer, 2> pieces{asio::buffer(out_), asio::buffer(*shared_body_)};
    asio::async_write(socket_, pieces, std::move(on_written));
    return;
  }
  asio::async_write(socket_, asio::buffer(out_), std::move(on_written));
}

void Http1Session::on_write(boost::system::error_code ec) {
  if (ec || state_.last_reply) {
    close();
    return;
  }
  if (!parser_->is_done()) {
    do_drain();
    return;
  }
  do_read_head();
}

void Http1Session::do_read_head() {
  change(Http1Event::RequestEnded);
  if (buffer_.size() != 0) {
    read_head();  // pipelined: the next head is here already
    return;
  }
  // Nothing is owed until the client sends again, which may be never: an idle
  // connection gives back its read buffer, its parser and the reply's text,
  // and waits for bytes without a buffer. Thousands of idle clients then cost
  // little more than their sockets. The next request takes them again from
  // the heap, where the connections in flight reuse each other's.
  parser_.reset();
  buffer_ = beast::flat_buffer{};
  buffer_.max_size(HTTP1_READ_BUFFER_BYTES);
  std::string().swap(out_);
#if defined(BOOST_ASIO_HAS_IOCP)
  // A read of one byte: Asio's completion-port backend has no wait for
  // readiness of its own and would start a reactor thread for one.
  socket_.async_read_some(
      buffer_.prepare(1),
      asio::bind_allocator(ExactBlocks<void>(), [self = shared_from_this()](
                                                    boost::system::error_code ec, std::size_t n) {
        if (ec) {
          self->change(Http1Event::HeadRead);
          self->close();
          return;
        }
        self->buffer_.commit(n);
        self->read_head();
      }));
#else
  // A wait for readiness: one system call less per request than a read of
  // one byte followed by the rest.
  socket_.async_wait(asio::socket_base::wait_read,
                     asio::bind_allocator(ExactBlocks<void>(), [self = shared_from_this()](
                                                                   boost::system::error_code ec) {
                       if (ec) {
                         self->change(Http1Event::HeadRead);
                         self->close();
                         return;
                       }
                       self->read_head();
                     }));
#endif
}

void Http1Session::do_drain() {
  // A body no route read (a GET or a stop with a body): read past it, within
  // the same limit, so the next request starts where it should.
  change(Http1Event::BodyAwaited);
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                     self->change(Http1Event::BodyRead);
                     self->on_drain(ec);
                   });
}

void Http1Session::on_drain(boost::system::error_code ec) {
  // The reply has gone: a body that breaks its framing, or whose chunk line
  // or trailer section does not fit in the read buffer, ends the connection.
  if (ec) {
    close();
    return;
  }
  do_read_head();
}

void Http1Session::close() {
  if (state_.closing) {
    return;
  }
  // Closing a socket with unread bytes in it resets the connection, and the
  // client may then lose the reply it has not read yet (a 413 sent while the
  // body still streams in, say). So the sending side is shut first and what
  // still arrives is read and dropped, for a bounded time and amount.
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  change(Http1Event::Closing);
  watch_deadline();
  do_linger();
}

void Http1Session::do_linger() {
  buffer_.clear();
  socket_.async_read_some(buffer_.prepare(SOCKET_READ_BYTES),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            self->on_linger(ec, n);
                          });
}

void Http1Session::on_linger(boost::system::error_code ec, std::size_t n) {
  lingered_ += n;
  if (ec || lingered_ > LINGER_LIMIT) {
    boost::system::error_code ignored;
    deadline_.cancel();
    socket_.close(ignored);
    return;
  }
  do_linger();
}

}  // namespace orvane::control
