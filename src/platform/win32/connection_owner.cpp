#include "platform/win32/connection_owner.h"

// Asio's headers bring in winsock2.h, which must come before windows.h.
#include <iphlpapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/win32/owned_handle.h"
#include "platform/win32/wide_text.h"

namespace orvane::platform {

namespace {

// An IPv4 address and port as the TCP table holds them: the address in
// network order, the port in network order in the low 16 bits.
struct TableEnd {
  DWORD address;
  DWORD port;
};

TableEnd table_end(const boost::asio::ip::tcp::endpoint& endpoint) {
  auto bytes = endpoint.address().to_v4().to_bytes();
  TableEnd end{};
  std::memcpy(&end.address, bytes.data(), sizeof end.address);
  end.port = ::htons(endpoint.port());
  return end;
}

}  // namespace

std::optional<std::uint32_t> find_connection_owner(const MIB_TCPTABLE_OWNER_PID& table,
                                                   const boost::asio::ip::tcp::endpoint& service,
                                                   const boost::asio::ip::tcp::endpoint& client) {
  if (!service.address().is_v4() || !client.address().is_v4()) {
    return std::nullopt;
  }
  const TableEnd local = table_end(client);
  const TableEnd remote = table_end(service);
  for (DWORD i = 0; i < table.dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table.table[i];
    // A connection in TIME_WAIT belongs to no process any more (pid 0).
    if (row.dwLocalAddr == local.address && (row.dwLocalPort & 0xFFFF) == local.port &&
        row.dwRemoteAddr == remote.address && (row.dwRemotePort & 0xFFFF) == remote.port &&
        row.dwState != MIB_TCP_STATE_TIME_WAIT && row.dwOwningPid != 0) {
      return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

std::optional<std::string> process_user_sid(std::uint32_t pid) {
  OwnedHandle process = own_handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) {
    return std::nullopt;
  }
  HANDLE token_handle = nullptr;
  if (!::OpenProcessToken(handle_of(process), TOKEN_QUERY, &token_handle)) {
    return std::nullopt;
  }
  OwnedHandle token = own_handle(token_handle);
  DWORD size = 0;
  ::GetTokenInformation(handle_of(token), TokenUser, nullptr, 0, &size);
  if (size == 0) {
    return std::nullopt;
  }
  std::vector<unsigned char> user(size);
  if (!::GetTokenInformation(handle_of(token), TokenUser, user.data(), size, &size)) {
    return std::nullopt;
  }
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid,
                                &text)) {
    return std::nullopt;
  }
  std::optional<std::string> sid = to_utf8(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace orvane::platform
