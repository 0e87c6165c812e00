#include "platform/peer_process.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/owned_native.h"
#include "platform/posix/socket_holder.h"

namespace orvane::platform {

namespace {

// How long the search of /proc for the socket's process may take. A few
// hundred processes with their descriptors take well under this; a machine
// with many more, or a client that holds a great many descriptors to slow the
// search, costs this much and leaves the process unknown (the user is known
// from the kernel's answer before the search starts).
inline constexpr std::chrono::milliseconds SOCKET_HOLDER_SEARCH_BUDGET{5};

// The kernel answers a socket diagnostics request while it is being sent, so
// the answer is already queued when the receive starts; the wait is a guard
// for a kernel that would not.
inline constexpr timeval NETLINK_REPLY_WAIT{0, 100'000};

// The kernel's word on one TCP socket.
struct SocketOwner {
  std::uint32_t uid;
  std::uint64_t inode;  // 0 when no process holds it any more (closed, lingering)
};

// An IPv4 address as the kernel's diagnostics carry it: network order.
std::uint32_t network_address(const boost::asio::ip::address_v4& address) {
  auto bytes = address.to_bytes();
  std::uint32_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// The states of a connecting or connected socket that is still the kernel's
// full socket, whose owner the kernel keeps. A lingering TIME_WAIT entry
// reports uid 0 and no inode, which would read as root.
bool has_owner(std::uint8_t state) {
  switch (state) {
    case TCP_ESTABLISHED:
    case TCP_SYN_SENT:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
      return true;
    default:
      return false;
  }
}

// Asks the kernel for the one TCP socket whose local end is `client` and
// remote end is `service`, by its exact addresses and ports: a lookup in the
// kernel's connection hash, whatever the number of connections.
std::optional<SocketOwner> query_socket_owner(const boost::asio::ip::tcp::endpoint& service,
                                              const boost::asio::ip::tcp::endpoint& client) {
  if (!service.address().is_v4() || !client.address().is_v4()) {
    return std::nullopt;
  }
  int diag_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag_fd < 0) {
    return std::nullopt;
  }
  OwnedHandle diag(diag_fd);
  if (::setsockopt(diag_fd, SOL_SOCKET, SO_RCVTIMEO, &NETLINK_REPLY_WAIT,
                   sizeof NETLINK_REPLY_WAIT) != 0) {
    return std::nullopt;
  }

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
  message.header.nlmsg_seq = 1;
  inet_diag_req_v2& request = message.request;
  request.sdiag_family = AF_INET;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0U;  // the state is checked on the answer
  inet_diag_sockid& id = request.id;
  id.idiag_sport = htons(client.port());
  id.idiag_dport = htons(service.port());
  id.idiag_src[0] = network_address(client.address().to_v4());
  id.idiag_dst[0] = network_address(service.address().to_v4());
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag_fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  // One answer: the socket with its attributes, or an error (ENOENT: no such
  // connection).
  alignas(nlmsghdr) std::array<char, 8192> buffer;
  ssize_t received = ::recv(diag_fd, buffer.data(), buffer.size(), 0);
  if (received <= 0) {
    return std::nullopt;
  }
  auto* answer = reinterpret_cast<const nlmsghdr*>(buffer.data());
  auto length = static_cast<std::size_t>(received);
  if (length < sizeof(nlmsghdr) || answer->nlmsg_len > length ||
      answer->nlmsg_type != SOCK_DIAG_BY_FAMILY || answer->nlmsg_seq != message.header.nlmsg_seq ||
      answer->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::nullopt;
  }
  auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(answer));
  // The kernel looks the socket up as it does for an arriving packet, which
  // can end at a listening socket on the client's port: only the exact
  // connection counts.
  const inet_diag_sockid& found = socket->id;
  if (socket->idiag_family != AF_INET || found.idiag_sport != id.idiag_sport ||
      found.idiag_dport != id.idiag_dport || found.idiag_src[0] != id.idiag_src[0] ||
      found.idiag_dst[0] != id.idiag_dst[0] || !has_owner(socket->idiag_state)) {
    return std::nullopt;
  }
  return SocketOwner{socket->idiag_uid, socket->idiag_inode};
}

}  // namespace

Requester find_requester_by(const boost::asio::ip::tcp::endpoint& service_end,
                            const boost::asio::ip::tcp::endpoint& client_end,
                            std::chrono::steady_clock::time_point search_deadline) {
  Requester requester;
  auto owner = query_socket_owner(service_end, client_end);
  if (!owner) {
    return requester;
  }
  requester.user_id = std::to_string(owner->uid);
  requester.pid = find_socket_holder(owner->inode, search_deadline);
  return requester;
}

Requester find_requester(const boost::asio::ip::tcp::endpoint& service_end,
                         const boost::asio::ip::tcp::endpoint& client_end) {
  return find_requester_by(service_end, client_end,
                           std::chrono::steady_clock::now() + SOCKET_HOLDER_SEARCH_BUDGET);
}

std::optional<std::string> user_name(std::string_view user_id) {
  uid_t uid = 0;
  auto [end, error] = std::from_chars(user_id.data(), user_id.data() + user_id.size(), uid);
  if (user_id.empty() || error != std::errc{} || end != user_id.data() + user_id.size()) {
    return std::nullopt;
  }
  // The buffer grows while the entry does not fit, up to a size no sane entry
  // reaches.
  std::vector<char> buffer(1024);
  while (true) {
    passwd entry{};
    passwd* result = nullptr;
    int status = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
    if (status == ERANGE && buffer.size() < 1024 * 1024) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (status != 0 || result == nullptr || entry.pw_name == nullptr) {
      return std::nullopt;
    }
    return std::string(entry.pw_name);
  }
}

}  // namespace orvane::platform
