#include "control/server/control_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "bounds.h"
#include "common/error_code_text.h"
#include "control/api/control_routes.h"
#include "control/server/connection.h"
#include "platform/listener.h"
#include "record/service_record.h"

namespace orvane::control {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The accept loop. It lives on the service thread's own context; every
// accepted connection is handed to one of the runtime's workers for good.
class AcceptLoop {
 public:
  AcceptLoop(asio::io_context& context, tcp::acceptor& acceptor, ControlRuntime& runtime,
             SessionContext session_context)
      : acceptor_(acceptor),
        pause_(context),
        runtime_(runtime),
        session_context_(std::move(session_context)) {}

  void do_accept() {
    acceptor_.async_accept(runtime_.pick_worker(),
                           [this](boost::system::error_code ec, ControlSocket socket) {
                             on_accept(ec, std::move(socket));
                           });
  }

 private:
  void on_accept(boost::system::error_code ec, ControlSocket socket) {
    if (ec) {
      if (platform::is_connection_error(ec.value())) {
        do_accept();
        return;
      }
      // Out of descriptors or memory, most likely: give the system a moment.
      pause_.expires_after(ACCEPT_PAUSE);
      pause_.async_wait([this](boost::system::error_code) { do_accept(); });
      return;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    boost::system::error_code local_error;
    socket.local_endpoint(local_error);
    if (local_error) {
      // The server ends here; nothing is accepted any more.
      return;
    }
    start_connection(std::move(socket), session_context_);
    do_accept();
  }

  tcp::acceptor& acceptor_;
  asio::steady_timer pause_;
  ControlRuntime& runtime_;
  SessionContext session_context_;
};

}  // namespace

Result<void> serve_control_api(ControlRuntime& runtime) {
  auto routes = std::make_shared<const ControlRoutes>(make_control_routes());
  const std::string bind_failure = "error binding to " + std::string(CONTROL_API_ADDRESS) + ":" +
                                   std::to_string(CONTROL_API_PORT) + ": ";

  Result<std::intptr_t> listener =
      platform::open_listener(CONTROL_API_ADDRESS, CONTROL_API_PORT, CONTROL_API_BACKLOG);
  if (!listener) {
    return Error{bind_failure + listener.error().text};
  }
  asio::io_context context(1);
  tcp::acceptor acceptor(context);
  boost::system::error_code ec;
  acceptor.assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(*listener), ec);
  if (!ec) {
    acceptor.local_endpoint(ec);
  }
  if (ec) {
    return Error{bind_failure + error_code_text(ec)};
  }

  record::record_service_listening(CONTROL_API_ADDRESS, CONTROL_API_PORT);
  AcceptLoop loop(context, acceptor, runtime,
                  SessionContext{routes, &runtime.blocking});
  loop.do_accept();
  context.run();
  return {};
}

}  // namespace orvane::control
