// Who asked, on Windows: the owner of the client's end in the system's TCP
// table and the user of that process's token, over a real loopback connection
// made by the test itself; the row picked from a table made here; and the
// answers that must stay unknown.
#include "platform/peer_process.h"

#include <gtest/gtest.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/connection_owner.h"
#include "platform/win32/wide_text.h"

namespace orvane::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const tcp::endpoint ANY_LOOPBACK_PORT(asio::ip::address_v4::loopback(), 0);

// Wine 8 lists the connections in its TCP table with owning process 0.
bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string own_account_name() {
  wchar_t name[256];
  DWORD size = 256;
  EXPECT_TRUE(::GetUserNameW(name, &size));
  return to_utf8(std::wstring_view(name, size > 0 ? size - 1 : 0)).value_or("");
}

TEST(FindRequester, OwnConnection) {
  asio::io_context io;
  tcp::acceptor acceptor(io, ANY_LOOPBACK_PORT);
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket service = acceptor.accept();

  Requester found = find_requester(service.local_endpoint(), service.remote_endpoint());
  if (running_under_wine()) {
    EXPECT_EQ(found.pid, std::nullopt);
    EXPECT_EQ(found.user_id, std::nullopt);
    return;
  }
  EXPECT_EQ(found.pid, static_cast<std::uint64_t>(::GetCurrentProcessId()));
  EXPECT_EQ(found.user_id, process_user_sid(::GetCurrentProcessId()));
}

// The token's user is the one this process runs as, by its name.
TEST(ProcessUserSid, OwnProcess) {
  std::optional<std::string> sid = process_user_sid(::GetCurrentProcessId());
  ASSERT_TRUE(sid.has_value());
  EXPECT_EQ(sid->rfind("S-1-", 0), 0u) << *sid;
  std::optional<std::string> name = user_name(*sid);
  ASSERT_TRUE(name.has_value());
  const std::string own = own_account_name();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(name->substr(name->size() - std::min(name->size(), own.size())), own) << *name;
  // No process has id 0 to open.
  EXPECT_EQ(process_user_sid(0), std::nullopt);
}

// The row of the client's end, picked from a table with its neighbours: the
// service's end of the same connection, the same ends lingering, the ends
// with their ports swapped in byte order.
TEST(FindConnectionOwner, PicksTheClientsEnd) {
  const tcp::endpoint service(asio::ip::make_address_v4("127.0.0.1"), 47890);
  const tcp::endpoint client(asio::ip::make_address_v4("127.0.0.1"), 50000);
  const DWORD loopback = ::htonl(INADDR_LOOPBACK);
  auto row = [](DWORD state, DWORD local_address, std::uint16_t local_port, DWORD remote_address,
                std::uint16_t remote_port, DWORD pid) {
    return MIB_TCPROW_OWNER_PID{state,          local_address,        ::htons(local_port),
                                remote_address, ::htons(remote_port), pid};
  };
  // The client's end, 127.0.0.1:50000 to the service's 127.0.0.1:47890.
  auto client_row = [&](DWORD state, DWORD pid) {
    return row(state, loopback, 50000, loopback, 47890, pid);
  };
  const auto service_side = row(MIB_TCP_STATE_ESTAB, loopback, 47890, loopback, 50000, 100);
  // 50000 and 47890 with their bytes swapped.
  const auto swapped = row(MIB_TCP_STATE_ESTAB, loopback, 0x50C3, loopback, 0x12BB, 300);
  const auto lingering = client_row(MIB_TCP_STATE_TIME_WAIT, 0);
  const auto no_process = client_row(MIB_TCP_STATE_ESTAB, 0);
  const auto client_side = client_row(MIB_TCP_STATE_ESTAB, 200);
  const auto closing = client_row(MIB_TCP_STATE_FIN_WAIT2, 400);

  struct Case {
    std::string_view name;
    std::vector<MIB_TCPROW_OWNER_PID> rows;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {"the client's end among others", {service_side, lingering, swapped, client_side}, 200},
      {"closing, still the process's", {closing}, 400},
      {"only the service's end", {service_side}, std::nullopt},
      {"only lingering", {lingering}, std::nullopt},
      {"ports in the other byte order", {swapped}, std::nullopt},
      {"no process", {no_process}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table's header, then its rows, as GetExtendedTcpTable lays them out.
    std::vector<unsigned char> bytes(sizeof(MIB_TCPTABLE_OWNER_PID) +
                                     c.rows.size() * sizeof(MIB_TCPROW_OWNER_PID));
    auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(bytes.data());
    table->dwNumEntries = static_cast<DWORD>(c.rows.size());
    std::copy(c.rows.begin(), c.rows.end(), table->table);
    EXPECT_EQ(find_connection_owner(*table, service, client), c.want);
  }
}

TEST(FindRequester, UnknownConnections) {
  asio::io_context io;
  tcp::acceptor acceptor(io, ANY_LOOPBACK_PORT);
  const tcp::endpoint unused_port = [&] {
    tcp::acceptor probe(io, ANY_LOOPBACK_PORT);
    return probe.local_endpoint();
  }();
  const tcp::endpoint v6(asio::ip::address_v6::loopback(), acceptor.local_endpoint().port());

  struct Case {
    std::string_view name;
    tcp::endpoint service_end, client_end;
  };
  const Case cases[] = {
      {"never connected", acceptor.local_endpoint(), unused_port},
      {"the listener's own address as the client", unused_port, acceptor.local_endpoint()},
      {"IPv6", v6, v6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Requester found = find_requester(c.service_end, c.client_end);
    EXPECT_EQ(found.pid, std::nullopt);
    EXPECT_EQ(found.user_id, std::nullopt);
  }
}

TEST(UserName, OnlyASidTheSystemNames) {
  struct Case {
    std::string_view name, user_id;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"the system account", "S-1-5-18", "NT AUTHORITY\\SYSTEM"},
      {"empty", "", std::nullopt},
      {"not a SID", "alice", std::nullopt},
      {"SDDL's short name", "SY", std::nullopt},
      {"with a NUL", std::string_view("S-1-5-18\0", 9), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user_name(c.user_id), c.want);
  }
}

}  // namespace
}  // namespace orvane::platform
