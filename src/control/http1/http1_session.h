// One HTTP/1.x connection, served on the connection's worker thread: requests
// one after another, each matched against the route table; a request the
// parser rejects gets an empty 400, 414 or 431 and the connection closes.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "control/http1/http1_session_state.h"
#include "control/http1/request_parser.h"
#include "control/session/client_deadline.h"
#include "control/session/control_socket.h"
#include "control/session/render_holds.h"
#include "control/session/session_context.h"

namespace orvane::control {

class Http1Session : public std::enable_shared_from_this<Http1Session> {
 public:
  // `received` holds the bytes already read from the socket; `opened` is when
  // the connection was accepted, from which its first request head is due.
  Http1Session(ControlSocket socket, boost::beast::flat_buffer received,
               const SessionContext& context, ClientDeadline::Clock::time_point opened);
  // The end of a connection ends a piece of work for the heap's trim.
  ~Http1Session();

  void run();

  // What the client's bytes hold now: the read buffer and the request (at
  // most HTTP1_HELD_BYTES in bounds.h); and of it the read buffer (at most
  // HTTP1_READ_BUFFER_BYTES).
  std::size_t held_bytes() const;
  std::size_t read_buffer_bytes() const { return buffer_.capacity(); }

 private:
  void do_read_head();  // a later request's head, due HEAD_TIMEOUT after the previous reply
  void read_head();     // by the state's head_due
  bool mend_request_line();
  void on_read_head(boost::system::error_code ec, std::size_t head_size);
  void read_body();  // at once, after 100 Continue, or not at all
  void do_continue();
  void on_continue(boost::system::error_code ec);
  void do_read_body();
  void on_read_body(boost::system::error_code ec);
  void dispatch();
  void send_reply(Reply&& reply);
  void send_empty_reply(unsigned status);
  void do_write();
  void on_write(boost::system::error_code ec);
  void do_drain();
  void on_drain(boost::system::error_code ec);
  void close();
  void do_linger();
  void on_linger(boost::system::error_code ec, std::size_t n);

  // The one place the state changes; the client's deadline follows it.
  void change(Http1Event event);
  // Past the client's deadline the connection closes.
  void watch_deadline();

  ControlSocket socket_;
  boost::beast::flat_buffer buffer_;
  SessionContext context_;
  // Of the request being read or answered; none while the connection waits.
  std::unique_ptr<RequestParser> parser_;
  // From the head until it is answered; like the parser, none while the
  // connection waits.
  std::unique_ptr<RouteCall> call_;
  std::string out_;  // the reply being written; its storage is reused
  // A shared body (the core log) is sent from where it is, after `out_`.
  std::shared_ptr<const std::string> shared_body_;
  RenderHold render_hold_;  // while the shared body is unsent
  Http1SessionState state_;
  std::size_t lingered_ = 0;
  ClientDeadline deadline_;  // runs while a read or write is pending whose time counts
};

}  // namespace orvane::control
