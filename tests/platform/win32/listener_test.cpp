#include "platform/listener.h"

#include <gtest/gtest.h>
#include <winsock2.h>

namespace orvane::platform {
namespace {

std::uint16_t local_port(SOCKET socket) {
  sockaddr_in address{};
  int length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(OpenListener, NotInheritableAndNotShared) {
  Result<std::intptr_t> first = open_listener("127.0.0.1", 0, 128);
  ASSERT_TRUE(first.ok()) << first.error().text;
  const auto socket = static_cast<SOCKET>(*first);

  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(socket), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);

  // No reuse option: a second listener on the same port is refused.
  const std::uint16_t port = local_port(socket);
  ASSERT_NE(port, 0);
  Result<std::intptr_t> second = open_listener("127.0.0.1", port, 128);
  ASSERT_FALSE(second.ok());
  // WSAEADDRINUSE; Wine has no message text for it, so only the code is checked.
  EXPECT_NE(second.error().text.find(" 10048"), std::string::npos) << second.error().text;

  ::closesocket(socket);
}

// Neither address option: SO_REUSEADDR would let another socket share the
// address, SO_EXCLUSIVEADDRUSE would keep the next run from binding while a
// client holds a connection of this one.
TEST(OpenListener, AsksForNoAddressOption) {
  Result<std::intptr_t> first = open_listener("127.0.0.1", 0, 128);
  ASSERT_TRUE(first.ok()) << first.error().text;
  const auto socket = static_cast<SOCKET>(*first);
  for (int option : {SO_EXCLUSIVEADDRUSE, SO_REUSEADDR}) {
    SCOPED_TRACE(option == SO_REUSEADDR ? "SO_REUSEADDR" : "SO_EXCLUSIVEADDRUSE");
    BOOL set = TRUE;
    int length = sizeof set;
    ASSERT_EQ(::getsockopt(socket, SOL_SOCKET, option, reinterpret_cast<char*>(&set), &length), 0);
    EXPECT_FALSE(set);
  }
  ::closesocket(socket);
}

// A listener opened again on the port of a closed one binds while a client
// still holds a connection the closed one accepted: the restart of a service
// whose clients keep their connections open.
TEST(OpenListener, BindsAgainWhileAnAcceptedConnectionIsHeld) {
  struct Case {
    const char* name;
    bool close_accepted;  // this side's end closed first, as an ended process's is
  };
  const Case cases[] = {
      {"both ends open", false},
      {"this side's end closed, the client's held", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::intptr_t> first = open_listener("127.0.0.1", 0, 128);
    ASSERT_TRUE(first.ok()) << first.error().text;
    const auto listener = static_cast<SOCKET>(*first);
    const std::uint16_t port = local_port(listener);

    SOCKET client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(client, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The listener is non-blocking; the connection is already queued.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    timeval wait{10, 0};
    ASSERT_EQ(::select(0, &readable, nullptr, nullptr, &wait), 1);
    SOCKET accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    if (c.close_accepted) {
      ::closesocket(accepted);
    }
    ::closesocket(listener);

    Result<std::intptr_t> again = open_listener("127.0.0.1", port, 128);
    EXPECT_TRUE(again.ok()) << again.error().text;
    if (again.ok()) {
      ::closesocket(static_cast<SOCKET>(*again));
    }
    if (!c.close_accepted) {
      ::closesocket(accepted);
    }
    ::closesocket(client);
  }
}

TEST(OpenListener, RefusesAnAddressThatIsNotIpv4) {
  Result<std::intptr_t> listener = open_listener("::1", 0, 128);
  ASSERT_FALSE(listener.ok());
  EXPECT_EQ(listener.error().text, "invalid IPv4 address");
}

}  // namespace
}  // namespace orvane::platform
