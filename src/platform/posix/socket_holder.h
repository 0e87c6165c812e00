// The search of /proc for the process that holds a socket, which the kernel's
// socket diagnostics name only by inode. Linux only; its own header so that
// the tests can give it a budget of their own. Stateless and thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvane::platform {

// The process id of a process that has the socket `inode` open, looking at
// the newest processes first. Gives up with nothing at `deadline`, checked
// before each descriptor read, so a process with a million descriptors costs
// the search its budget and no more. When
// several processes share the socket (inherited, or passed over a Unix
// socket), the first one found.
std::optional<std::uint64_t> find_socket_holder(std::uint64_t inode,
                                                std::chrono::steady_clock::time_point deadline);

}  // namespace orvane::platform
