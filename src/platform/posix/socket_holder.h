// The search of /proc for the process that holds a socket, which the kernel's
// socket diagnostics name only by inode. Linux only; its own header so that
// the tests can give it a deadline of their own, since how far a search gets
// within find_requester's budget depends on the machine's load. Thread-safe;
// its only state is the few holders found last, tried first.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/peer_process.h"

namespace orvane::platform {

// The process id of a process that has the socket `inode` open, looking at
// the few processes found last first, then at the newest processes first. Gives up with nothing at `deadline`, checked
// before each descriptor read, so a process with a million descriptors costs
// the search its budget and no more. When
// several processes share the socket (inherited, or passed over a Unix
// socket), the first one found.
std::optional<std::uint64_t> find_socket_holder(std::uint64_t inode,
                                                std::chrono::steady_clock::time_point deadline);

// find_requester with the search's deadline given.
Requester find_requester_by(const boost::asio::ip::tcp::endpoint& service_end,
                            const boost::asio::ip::tcp::endpoint& client_end,
                            std::chrono::steady_clock::time_point search_deadline);

}  // namespace orvane::platform
