// A TCP connection to the control port that sends and reads raw bytes. The
// HTTP/1 and HTTP/2 clients run on it, and tests use it directly for what no
// well-behaved client would send. One connection belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "deadline.h"

namespace orvane::e2e {

inline constexpr std::uint16_t SERVICE_PORT = 47890;

class RawConnection {
 public:
  // Connects to 127.0.0.1:47890 (or [::1]:47890 when `ipv6` is set).
  static Result<RawConnection> open(bool ipv6 = false);

  RawConnection(RawConnection&& other) noexcept;
  RawConnection& operator=(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

  Result<void> send_all(std::string_view bytes, Deadline deadline);

  // Waits for bytes and returns what arrived. An empty text means the peer has
  // closed the connection (an orderly close or a reset).
  Result<std::string> read_some(Deadline deadline);

  // Reads until the peer closes; an error if the deadline passes first.
  Result<std::string> read_until_close(Deadline deadline);

  void close();
  int fd() const { return fd_; }

 private:
  explicit RawConnection(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// True when something accepts a connection on 127.0.0.1:47890 right now.
bool port_accepts_connections();

// True when some socket of this network namespace listens on 127.0.0.1:47890
// or on any address at port 47890 (read from /proc/net/tcp).
bool port_has_listener();

}  // namespace orvane::e2e
