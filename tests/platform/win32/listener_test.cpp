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

// The address is the listener's alone: it asks for exclusive use, and a socket
// that asks to share the address is refused.
TEST(OpenListener, TakesTheAddressExclusively) {
  Result<std::intptr_t> first = open_listener("127.0.0.1", 0, 128);
  ASSERT_TRUE(first.ok()) << first.error().text;
  const auto socket = static_cast<SOCKET>(*first);
  BOOL exclusive = FALSE;
  int length = sizeof exclusive;
  ASSERT_EQ(::getsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                         reinterpret_cast<char*>(&exclusive), &length),
            0);
  EXPECT_TRUE(exclusive);

  SOCKET other = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(other, INVALID_SOCKET);
  BOOL reuse = TRUE;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
               sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(local_port(socket));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::closesocket(other);
  ::closesocket(socket);
}

TEST(OpenListener, RefusesAnAddressThatIsNotIpv4) {
  Result<std::intptr_t> listener = open_listener("::1", 0, 128);
  ASSERT_FALSE(listener.ok());
  EXPECT_EQ(listener.error().text, "invalid IPv4 address");
}

}  // namespace
}  // namespace orvane::platform
