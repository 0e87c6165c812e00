#include "service/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace orvane::e2e {
namespace {

Result<int> bind_datagram(const std::string& raw_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (raw_path.size() >= sizeof address.sun_path) {
    return Error{"notify socket path too long: " + raw_path};
  }
  std::memcpy(address.sun_path, raw_path.data(), raw_path.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return Error{std::string("socket(AF_UNIX): ") + std::strerror(errno)};
  }
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + raw_path.size() +
                                       (raw_path[0] == '\0' ? 0 : 1));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    std::string text = std::string("bind notify socket: ") + std::strerror(errno);
    ::close(fd);
    return Error{text};
  }
  return fd;
}

}  // namespace

Result<NotifySocket> NotifySocket::bind_path(const std::string& path) {
  auto fd = bind_datagram(path);
  if (!fd) {
    return fd.error();
  }
  return NotifySocket(*fd, path);
}

Result<NotifySocket> NotifySocket::bind_abstract(const std::string& name) {
  auto fd = bind_datagram(std::string(1, '\0') + name);
  if (!fd) {
    return fd.error();
  }
  return NotifySocket(*fd, "@" + name);
}

NotifySocket::NotifySocket(NotifySocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), address_(std::move(other.address_)) {}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::optional<std::string> NotifySocket::receive(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) {
    return std::nullopt;
  }
  char buffer[4096];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0) {
    return std::nullopt;
  }
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace orvane::e2e
