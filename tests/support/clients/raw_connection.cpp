#include "clients/raw_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace orvane::e2e {
namespace {

Error os_error(std::string_view what) {
  return Error{std::string(what) + ": " + std::strerror(errno)};
}

// Waits until `fd` is ready for `events`; false when the deadline passed.
bool wait_ready(int fd, short events, Deadline deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, deadline.remaining_ms());
    if (n > 0) {
      return true;
    }
    if (n == 0 || errno != EINTR) {
      return false;
    }
  }
}

int connect_loopback(bool ipv6) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  int rc = -1;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(SERVICE_PORT);
    address.sin6_addr = in6addr_loopback;
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(SERVICE_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (rc != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

Result<RawConnection> RawConnection::open(bool ipv6) {
  int fd = connect_loopback(ipv6);
  if (fd < 0) {
    return os_error("connect to port 47890");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return RawConnection(fd);
}

RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Result<void> RawConnection::send_all(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd_, POLLOUT, deadline)) {
        return Error{"timed out sending to the service"};
      }
      continue;
    }
    return os_error("send");
  }
  return {};
}

Result<std::string> RawConnection::read_some(Deadline deadline) {
  char buffer[16384];
  while (true) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n >= 0) {
      return std::string(buffer, static_cast<size_t>(n));
    }
    if (errno == ECONNRESET) {
      return std::string();
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return os_error("recv");
    }
    if (!wait_ready(fd_, POLLIN, deadline)) {
      return Error{"timed out waiting for the service to send"};
    }
  }
}

Result<std::string> RawConnection::read_until_close(Deadline deadline) {
  std::string all;
  while (true) {
    auto chunk = read_some(deadline);
    if (!chunk) {
      return Error{chunk.error().text + " (connection still open; received so far: \"" + all +
                   "\")"};
    }
    if (chunk->empty()) {
      return all;
    }
    all += *chunk;
  }
}

bool port_accepts_connections() {
  int fd = connect_loopback(false);
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  return true;
}

bool port_has_listener() {
  // Lines read "sl local_address rem_address st ...", addresses in hex as
  // IP:PORT; state 0A is LISTEN.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && (local == "0100007F:BB12" || local == "00000000:BB12")) {
      return true;
    }
  }
  return false;
}

}  // namespace orvane::e2e
