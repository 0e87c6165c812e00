#include "platform/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"

namespace orvane::platform {

Result<std::intptr_t> open_listener(std::string_view address, std::uint16_t port, int backlog) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(address).c_str(), &endpoint.sin_addr) != 1) {
    return Error{"invalid IPv4 address"};
  }

  // Close-on-exec, so that no core ever holds the listener.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return Error{last_os_error_text()};
  }
  auto fail = [fd]() {
    Error error{last_os_error_text()};
    ::close(fd);
    return error;
  };
  // On Linux this option only lets a restarted service bind while the
  // connections of the previous one linger in TIME_WAIT; a second listener on a
  // port in use is still refused.
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail();
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0) {
    return fail();
  }
  if (::listen(fd, backlog) != 0) {
    return fail();
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail();
  }
  return static_cast<std::intptr_t>(fd);
}

bool is_connection_error(int system_code) {
  return system_code == ECONNREFUSED || system_code == ECONNRESET || system_code == ECONNABORTED;
}

}  // namespace orvane::platform
