#include "hub/api/http1_session.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <string_view>

#include "hub/api/http_date.h"

namespace orvane::hub {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

bool is_parse_error(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

}  // namespace

Http1Session::Http1Session(boost::asio::ip::tcp::socket socket, beast::flat_buffer received,
                           const SessionContext& context)
    : stream_(std::move(socket)), buffer_(std::move(received)), context_(context) {}

void Http1Session::run() { do_read_head(); }

void Http1Session::do_read_head() {
  parser_.emplace();
  parser_->header_limit(MAX_HEAD_BYTES);
  parser_->body_limit(START_BODY_LIMIT);
  head_ = RequestHead{};
  expects_continue_ = false;
  continue_sent_ = false;
  close_after_reply_ = false;
  body_over_limit_ = false;
  stream_.expires_after(HEAD_TIMEOUT);
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](boost::system::error_code ec, std::size_t head_size) {
        self->on_read_head(ec, head_size);
      });
}

void Http1Session::on_read_head(boost::system::error_code ec, std::size_t head_size) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
    close();
    return;
  }
  if (ec == http::error::header_limit) {
    // The parser takes the request line on its own before the fields: if it
    // has no target yet, the line itself was over the limit.
    send_empty_reply(parser_->get().target().empty() ? 414 : 431);
    return;
  }
  // A declared length over the limit is known with the head; the head itself is
  // whole, so the request is routed and a start gets its 413.
  body_over_limit_ = ec == http::error::body_limit;
  if (body_over_limit_) {
    ec = {};
  }
  if (ec && is_parse_error(ec)) {
    send_empty_reply(400);
    return;
  }
  if (ec) {
    close();  // timed out, reset or broken
    return;
  }

  const auto& request = parser_->get();
  if (request.target().size() > MAX_TARGET_BYTES) {
    send_empty_reply(414);
    return;
  }
  // The parser bounds the request line and the fields each on their own.
  if (head_size > MAX_HEAD_BYTES) {
    send_empty_reply(431);
    return;
  }
  head_.method = std::string(request.method_string());
  head_.target = std::string(request.target());
  if (auto it = request.find(http::field::content_type); it != request.end()) {
    head_.content_type = std::string(it->value());
  }
  if (auto it = request.find(http::field::host); it != request.end()) {
    head_.host = std::string(it->value());
  }
  head_.has_origin = request.find(http::field::origin) != request.end();
  if (auto it = request.find("sec-fetch-site"); it != request.end()) {
    head_.sec_fetch_site = std::string(it->value());
  }
  keep_alive_ = request.keep_alive();
  expects_continue_ = beast::iequals(request[http::field::expect], "100-continue");

  RouteMatch match = match_route(*context_.routes, head_, nullptr);
  if (match.state == RouteMatch::State::NeedsBody) {
    do_read_body();
    return;
  }
  dispatch(std::move(match));
}

void Http1Session::do_read_body() {
  if (body_over_limit_) {
    on_read_body(http::error::body_limit);
    return;
  }
  if (parser_->is_done()) {
    on_read_body({});
    return;
  }
  stream_.expires_after(HEAD_TIMEOUT);
  auto self = shared_from_this();
  auto read_body = [self] {
    http::async_read(self->stream_, self->buffer_, *self->parser_,
                     [self](boost::system::error_code ec, std::size_t) { self->on_read_body(ec); });
  };
  if (!expects_continue_) {
    read_body();
    return;
  }
  // The client waits for this before it sends the body; it goes out only once
  // the method, the path and the content type have passed.
  continue_sent_ = true;
  interim_ = {};
  interim_.version(parser_->get().version());
  interim_.result(http::status::continue_);
  http::async_write(stream_, interim_,
                    [self, read_body](boost::system::error_code ec, std::size_t) {
                      if (ec) {
                        self->close();
                        return;
                      }
                      read_body();
                    });
}

void Http1Session::on_read_body(boost::system::error_code ec) {
  RequestBody body;
  if (ec == http::error::body_limit) {
    body.state = RequestBody::State::TooLarge;
    close_after_reply_ = true;  // the rest of the body is never read
  } else if (ec) {
    body.state = RequestBody::State::ReadFailed;
    body.description = ec.message();
    close_after_reply_ = true;
  } else {
    body.bytes = std::move(parser_->get().body());
  }
  dispatch(match_route(*context_.routes, head_, &body));
}

void Http1Session::dispatch(RouteMatch&& match) {
  reply_to_match(
      context_, stream_.get_executor(), std::move(match),
      [self = shared_from_this()](Reply&& reply) { self->send_reply(std::move(reply)); });
}

void Http1Session::send_reply(Reply&& reply) {
  // A body the client holds back until it sees 100 Continue will never come:
  // the connection cannot be reused.
  if (!parser_->is_done() && ((expects_continue_ && !continue_sent_) || body_over_limit_)) {
    close_after_reply_ = true;
  }
  response_ = {};
  response_.version(parser_->get().version());
  response_.result(reply.status);
  response_.set(http::field::content_type, reply.content_type);
  response_.set(http::field::date, http_date_now());
  response_.body() = std::move(reply.body);
  response_.keep_alive(keep_alive_ && !close_after_reply_);
  response_.prepare_payload();
  http::async_write(stream_, response_,
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                      self->on_write(ec);
                    });
}

void Http1Session::send_empty_reply(unsigned status) {
  response_ = {};
  response_.version(11);
  response_.result(status);
  response_.set(http::field::date, http_date_now());
  response_.keep_alive(false);
  response_.prepare_payload();
  close_after_reply_ = true;
  keep_alive_ = false;
  http::async_write(stream_, response_,
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                      self->on_write(ec);
                    });
}

void Http1Session::on_write(boost::system::error_code ec) {
  if (ec || !keep_alive_ || close_after_reply_) {
    close();
    return;
  }
  if (!parser_->is_done()) {
    // A body no route read (a GET or a stop with a body): read past it, within
    // the same limit, so the next request starts where it should.
    stream_.expires_after(HEAD_TIMEOUT);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                       self->on_drained(ec);
                     });
    return;
  }
  do_read_head();
}

void Http1Session::on_drained(boost::system::error_code ec) {
  if (ec) {
    close();
    return;
  }
  do_read_head();
}

void Http1Session::close() {
  // Closing a socket with unread bytes in it resets the connection, and the
  // client may then lose the reply it has not read yet (a 413 sent while the
  // body still streams in, say). So the sending side is shut first and what
  // still arrives is read and dropped, for a bounded time and amount.
  boost::system::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.expires_after(LINGER_TIMEOUT);
  do_linger();
}

void Http1Session::do_linger() {
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            self->lingered_ += n;
                            if (ec || self->lingered_ > LINGER_LIMIT) {
                              self->stream_.close();
                              return;
                            }
                            self->do_linger();
                          });
}

}  // namespace orvane::hub
