#include "loopback_exchange.h"

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "routes/stand_in_routes.h"

namespace orvane::fuzz {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Longer than any wait of a session whose client has stopped sending: the
// HTTP/1 session lingers at most LINGER_TIMEOUT (2 s) after its last reply.
constexpr std::chrono::seconds EXCHANGE_LIMIT{10};

[[noreturn]] void fail(const char* what, const boost::system::error_code& ec) {
  std::fprintf(stderr, "loopback exchange: %s: %s\n", what, ec.message().c_str());
  std::abort();
}

// The client side: writes the input, shuts its sending side and reads to the end.
struct Client {
  Client(asio::io_context& io, std::string_view bytes) : socket(io), input(bytes) {}

  tcp::socket socket;
  std::string_view input;
  Exchange result;
  std::array<char, 16 * 1024> chunk{};
  bool done = false;

  void do_read() {
    socket.async_read_some(asio::buffer(chunk),
                           [this](boost::system::error_code ec, std::size_t n) {
                             result.received.append(chunk.data(), n);
                             if (ec) {
                               result.clean_end = ec == asio::error::eof;
                               done = true;
                               return;
                             }
                             do_read();
                           });
  }

  void do_write() {
    asio::async_write(socket, asio::buffer(input), [this](boost::system::error_code, std::size_t) {
      // A server that closed early refuses the rest; that is its right.
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
    });
  }
};

}  // namespace

LoopbackExchange::LoopbackExchange()
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
      context_{std::make_shared<const control::ControlRoutes>(control::make_stand_in_routes()),
               &blocking_} {}

// The pool's destructor waits for a handler still running.
LoopbackExchange::~LoopbackExchange() = default;

Exchange LoopbackExchange::run(std::string_view input, const StartSession& start,
                               const std::function<void()>& after_each_event, bool settle_first) {
  auto work = asio::make_work_guard(io_);
  // Connected without blocking calls, which libFuzzer's timer signal would
  // interrupt.
  Client client(io_, input);
  control::ControlSocket server(io_);
  bool accepted = false;
  bool connected = false;
  acceptor_.async_accept(server, [&accepted](boost::system::error_code ec) {
    if (ec) {
      fail("accept", ec);
    }
    accepted = true;
  });
  client.socket.async_connect(acceptor_.local_endpoint(),
                              [&connected](boost::system::error_code ec) {
                                if (ec) {
                                  fail("connect", ec);
                                }
                                connected = true;
                              });
  while (!accepted || !connected) {
    io_.run_one();
  }
  std::weak_ptr<void> session = start(std::move(server), context_);
  if (settle_first) {
    while (io_.poll() != 0) {
      after_each_event();
    }
  }
  client.do_write();
  client.do_read();

  const auto limit = std::chrono::steady_clock::now() + EXCHANGE_LIMIT;
  while (!client.done || !session.expired()) {
    if (std::chrono::steady_clock::now() > limit) {
      std::fprintf(stderr, "loopback exchange: the session did not end within %lld s\n",
                   static_cast<long long>(EXCHANGE_LIMIT.count()));
      std::abort();
    }
    io_.run_one_for(std::chrono::milliseconds(100));
    after_each_event();
  }
  // Whatever the session left behind (cancelled timers, say) runs out here.
  work.reset();
  io_.poll();
  io_.restart();
  return std::move(client.result);
}

}  // namespace orvane::fuzz
