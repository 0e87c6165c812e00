// The parts of finding a control connection's requester on Windows that the
// tests reach one by one: the row of the client's end in a copy of the TCP
// table, and the user of a process. Declared without <windows.h>. Stateless
// and thread-safe.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>

struct _MIB_TCPTABLE_OWNER_PID;

namespace orvane::platform {

// The owning process of the row whose local end is `client` and remote end is
// `service`, from a table that GetExtendedTcpTable filled
// (TCP_TABLE_OWNER_PID_*, AF_INET). Nothing for a row in TIME_WAIT or one
// that names no process (pid 0), which is what Wine reports for every row.
std::optional<std::uint32_t> find_connection_owner(const _MIB_TCPTABLE_OWNER_PID& table,
                                                   const boost::asio::ip::tcp::endpoint& service,
                                                   const boost::asio::ip::tcp::endpoint& client);

// The SID of the user of process `pid`'s token as text ("S-1-5-21-..."): the
// process's own user, not a thread's impersonation. Nothing when the process
// or its token cannot be opened.
std::optional<std::string> process_user_sid(std::uint32_t pid);

}  // namespace orvane::platform
