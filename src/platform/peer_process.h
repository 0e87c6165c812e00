// Who asked: the local process and user at the other end of a control
// connection, for the record of each start, stop and refusal. Found from the
// system's own table of TCP connections (Linux: the kernel's socket
// diagnostics and /proc; Windows: the extended TCP table and the process's
// token), never from anything the client sends. Its only state is the few
// processes found holding a requester's socket last (Linux), tried first;
// every function may be called from any thread, never throws, and answers
// "unknown" rather than wait.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// What the system could say of the requester. Each field is unknown when it
// could not be found: a client that closed its socket before the lookup, an
// address that is not IPv4, a table that could not be read, a process beyond
// the search's budget.
struct Requester {
  // The process holding the client's socket when it was looked up.
  std::optional<std::uint64_t> pid;
  // The system's own identifier of the user: on Linux the socket's owner uid
  // in decimal ("1000"), on Windows the SID of the process's token
  // ("S-1-5-21-...").
  std::optional<std::string> user_id;
};

// The two ends of a control connection, as the service's socket has them: its
// own (local) address and the client's (remote) one.
struct ConnectionEnds {
  boost::asio::ip::tcp::endpoint service_end;
  boost::asio::ip::tcp::endpoint client_end;
};

// The requester of the connection whose service end is `service_end` and
// whose client end is `client_end` (the client's socket has the local address
// `client_end` and the remote address `service_end`). Reads the system's
// tables only, so it must run while the client still holds its socket: a
// client that connects, sends and closes at once may be gone, and is then
// unknown (on Linux its user stays known while the kernel keeps the closing
// connection). Bounded: on Linux one netlink exchange (about 12 us) and a
// search of /proc for the socket's process, newest processes first, that
// gives up after 5 ms (typically 0.1-0.3 ms; the figure is in
// platform/posix/peer_process.cpp); on Windows one copy of the TCP table.
// That is several times the CPU a refused request costs to answer (about
// 18 us), so it belongs with the lines the record writes, not with every
// request: on the record's thread, given the two ends with the line, after
// the record's rate limit has let the line through. There it is off the
// reply's path, and since the line is queued before the reply is sent, the
// lookup can run before the client has its answer.
Requester find_requester(const boost::asio::ip::tcp::endpoint& service_end,
                         const boost::asio::ip::tcp::endpoint& client_end);

// The account name of a `user_id` that find_requester gave: "alice" on
// Linux, "DOMAIN\alice" on Windows; nothing when the system has no name for
// it. May consult the system's user directory (NSS; a domain controller),
// which can be slow: call it off the reply's path, for example on the record's
// thread. The name is the directory's at the time of the call.
std::optional<std::string> user_name(std::string_view user_id);

}  // namespace orvane::platform
