// The service manager's end of the readiness notification: a unix datagram
// socket whose address the service finds in NOTIFY_SOCKET. One per service
// process; used from the test's thread only.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "common/result.h"

namespace orvane::e2e {

class NotifySocket {
 public:
  // A socket bound to a file system path, or in the abstract namespace (the
  // NOTIFY_SOCKET value then starts with '@').
  static Result<NotifySocket> bind_path(const std::string& path);
  static Result<NotifySocket> bind_abstract(const std::string& name);

  NotifySocket(NotifySocket&& other) noexcept;
  NotifySocket& operator=(NotifySocket&&) = delete;
  NotifySocket(const NotifySocket&) = delete;
  ~NotifySocket();

  // The value to put in NOTIFY_SOCKET.
  const std::string& address() const { return address_; }

  // The next datagram, or nullopt if none arrives within `timeout_ms`.
  std::optional<std::string> receive(int timeout_ms);

 private:
  NotifySocket(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
  int fd_ = -1;
  std::string address_;
};

}  // namespace orvane::e2e
