#include "platform/peer_process.h"

// Asio's headers bring in winsock2.h, which must come before windows.h.
#include <iphlpapi.h>
#include <sddl.h>
#include <windows.h>

#include <vector>

#include "platform/win32/connection_owner.h"
#include "platform/win32/wide_text.h"

namespace orvane::platform {

namespace {

// The table can grow between asking its size and copying it; a few tries,
// then unknown.
inline constexpr int TCP_TABLE_TRIES = 3;

// The owning process of the connection whose local end is `client` and
// remote end is `service`: one copy of the system's table of IPv4 TCP
// connections with their processes, searched row by row.
std::optional<std::uint32_t> owning_process(const boost::asio::ip::tcp::endpoint& service,
                                            const boost::asio::ip::tcp::endpoint& client) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  for (int attempt = 0; attempt < TCP_TABLE_TRIES; ++attempt) {
    DWORD status = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                         AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (status == ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(size);
      continue;
    }
    if (status != NO_ERROR || buffer.size() < sizeof(MIB_TCPTABLE_OWNER_PID)) {
      return std::nullopt;
    }
    return find_connection_owner(*reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data()),
                                 service, client);
  }
  return std::nullopt;
}

}  // namespace

Requester find_requester(const boost::asio::ip::tcp::endpoint& service_end,
                         const boost::asio::ip::tcp::endpoint& client_end) {
  Requester requester;
  if (!service_end.address().is_v4() || !client_end.address().is_v4()) {
    return requester;
  }
  std::optional<std::uint32_t> pid = owning_process(service_end, client_end);
  if (!pid) {
    return requester;
  }
  requester.pid = *pid;
  requester.user_id = process_user_sid(*pid);
  return requester;
}

std::optional<std::string> user_name(std::string_view user_id) {
  // Only the form process_user_sid gives: ConvertStringSidToSidW also takes
  // SDDL's short names ("SY"), and Wine an empty text.
  std::optional<std::wstring> text = to_wide(user_id);
  if (!text || text->rfind(L"S-", 0) != 0 || text->find(L'\0') != std::wstring::npos) {
    return std::nullopt;
  }
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(text->c_str(), &sid)) {
    return std::nullopt;
  }
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  BOOL found = ::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use);
  ::LocalFree(sid);
  if (!found) {
    return std::nullopt;
  }
  std::wstring account = domain_size > 0 ? std::wstring(domain, domain_size) + L"\\" : L"";
  account.append(name, name_size);
  return to_utf8(account);
}

}  // namespace orvane::platform
