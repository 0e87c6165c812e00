#include "control/server/connection.h"

#include <nghttp2/nghttp2.h>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstring>
#include <memory>
#include <string_view>

#include "control/http1/http1_session.h"
#include "control/http2/http2_session.h"
#include "control/session/client_deadline.h"

namespace orvane::control {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view CLIENT_PREFACE{NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN};

// Reads until the bytes received either differ from the HTTP/2 connection
// preface (HTTP/1) or hold all of it (HTTP/2). An HTTP/1 request line never
// begins with the whole preface, so most connections are decided by the first
// read.
class ProtocolSniffer : public std::enable_shared_from_this<ProtocolSniffer> {
 public:
  ProtocolSniffer(ControlSocket socket, const SessionContext& context)
      : socket_(std::move(socket)),
        context_(context),
        opened_(ClientDeadline::Clock::now()),
        deadline_(socket_.get_executor()) {}

  void start() {
    deadline_.expect_by(opened_ + HEAD_TIMEOUT);
    deadline_.watch([self = shared_from_this()] {
      boost::system::error_code ignored;
      self->socket_.close(ignored);  // the pending read ends with an error
    });
    // A client may connect and send nothing for a long while: until it sends,
    // the connection holds a buffer of one byte.
    read(1);
  }

  void read(std::size_t bytes) {
    auto space = buffer_.prepare(bytes);
    socket_.async_read_some(
        space,
        asio::bind_allocator(ExactBlocks<void>(),
                             [self = shared_from_this()](boost::system::error_code ec,
                                                         std::size_t n) { self->on_read(ec, n); }));
  }

 private:
  void on_read(boost::system::error_code ec, std::size_t n) {
    if (ec) {
      deadline_.cancel();
      return;  // closed (or timed out) before a whole request head: nothing to answer
    }
    buffer_.commit(n);
    std::string_view received(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    std::size_t compared = std::min(received.size(), CLIENT_PREFACE.size());
    if (received.substr(0, compared) != CLIENT_PREFACE.substr(0, compared)) {
      deadline_.cancel();
      std::make_shared<Http1Session>(std::move(socket_), std::move(buffer_), context_, opened_)
          ->run();
      return;
    }
    if (compared == CLIENT_PREFACE.size()) {
      deadline_.cancel();
      std::make_shared<Http2Session>(std::move(socket_), received, context_, opened_)->run();
      return;
    }
    read(SOCKET_READ_BYTES);
  }

  ControlSocket socket_;
  SessionContext context_;
  boost::beast::flat_buffer buffer_;
  // The first request head is due HEAD_TIMEOUT after this, however long the
  // protocol took to tell: the session goes on with the same time.
  ClientDeadline::Clock::time_point opened_;
  ClientDeadline deadline_;
};

}  // namespace

void start_connection(ControlSocket socket, const SessionContext& context) {
  // Hop onto the connection's worker thread before the first read.
  auto executor = socket.get_executor();
  auto sniffer = std::make_shared<ProtocolSniffer>(std::move(socket), context);
  asio::dispatch(executor, [sniffer] { sniffer->start(); });
}

}  // namespace orvane::control
