// Serves one connection through a real session over loopback TCP, for the
// session fuzzers: a client socket writes the input, shuts its sending side and
// collects everything the server sends until the server closes. The listener,
// the context and the blocking pool live for the whole fuzzing run. Used from
// the fuzzer's thread only.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "control/session/control_socket.h"
#include "control/session/session_context.h"

namespace orvane::fuzz {

struct Exchange {
  std::string received;    // every byte the server sent
  bool clean_end = false;  // the server ended with FIN rather than a reset
};

// Starts the session under test on the accepted socket and hands back a handle
// that stays alive exactly as long as the session does.
using StartSession = std::function<std::weak_ptr<void>(control::ControlSocket socket,
                                                       const control::SessionContext& context)>;

class LoopbackExchange {
 public:
  LoopbackExchange();
  ~LoopbackExchange();

  // Runs one connection to its end: until the client has read the server's
  // close and the session is gone. Aborts if that takes longer than a session
  // may legitimately linger. `after_each_event` runs after every handler the
  // connection's executor ran, while the session may still be alive. With
  // `settle_first` the input is written only once the session has done all it
  // could with what it was started with (an HTTP/2 session may then hibernate,
  // and the input wakes it).
  Exchange run(std::string_view input, const StartSession& start,
               const std::function<void()>& after_each_event, bool settle_first = false);

 private:
  boost::asio::io_context io_;
  control::BlockingPool blocking_{1};
  boost::asio::ip::tcp::acceptor acceptor_;
  control::SessionContext context_;
};

}  // namespace orvane::fuzz
