#include "platform/listener.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/os_error.h"

namespace orvane::platform {

namespace {

inline constexpr DWORD LISTENER_FLAGS = WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT;

// Winsock is initialised once per process, before the first socket, and never
// cleaned up: the listener lives as long as the process.
int start_winsock() {
  static const int result = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

// Systems without WSA_FLAG_NO_HANDLE_INHERIT refuse it as an unknown flag; the
// socket is then made without it and its inherit flag cleared by hand, so that
// either way no core ever holds the listener.
SOCKET create_listener_socket() {
  SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, LISTENER_FLAGS);
  if (socket != INVALID_SOCKET) {
    return socket;
  }
  const int error = ::WSAGetLastError();
  if (error != WSAEPROTOTYPE && error != WSAEINVAL) {
    return INVALID_SOCKET;
  }
  socket = ::WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (socket == INVALID_SOCKET) {
    return INVALID_SOCKET;
  }
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0)) {
    const DWORD set_error = ::GetLastError();
    ::closesocket(socket);
    ::WSASetLastError(static_cast<int>(set_error));
    return INVALID_SOCKET;
  }
  return socket;
}

}  // namespace

Result<std::intptr_t> open_listener(std::string_view address, std::uint16_t port, int backlog) {
  if (int error = start_winsock(); error != 0) {
    return Error{os_error_text(error)};
  }
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = ::htons(port);
  if (::inet_pton(AF_INET, std::string(address).c_str(), &endpoint.sin_addr) != 1) {
    return Error{"invalid IPv4 address"};
  }

  SOCKET socket = create_listener_socket();
  if (socket == INVALID_SOCKET) {
    return Error{os_error_text(::WSAGetLastError())};
  }
  auto fail = [socket]() {
    Error error{os_error_text(::WSAGetLastError())};
    ::closesocket(socket);
    return error;
  };
  // No address option at all. SO_EXCLUSIVEADDRUSE would keep another socket
  // with that option (the next run's listener) from binding while any
  // connection this one accepted is still active, and the service ends with
  // connections open: a client holding one could keep a restart, an upgrade or
  // the service manager's recovery from binding until recovery gave up.
  // Without options Windows already refuses a bind beside this one from
  // another account, SO_REUSEADDR or not (only the account that bound first
  // may share the address, and the service runs as LocalSystem); a program
  // that holds the port first still makes the start fail. SO_REUSEADDR itself
  // is never set: it would let another socket share the address.
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0) {
    return fail();
  }
  if (::listen(socket, backlog) != 0) {
    return fail();
  }
  u_long non_blocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) {
    return fail();
  }
  return static_cast<std::intptr_t>(socket);
}

bool is_connection_error(int system_code) {
  switch (system_code) {
    case WSAECONNREFUSED:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    // The same kinds as plain system errors, as a completed AcceptEx reports them.
    case ERROR_CONNECTION_REFUSED:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_NETNAME_DELETED:
    // What Wine's AcceptEx reports for a connection its client reset before
    // it was taken; it concerns that connection only, so it is not a reason
    // to stop accepting for a second.
    case ERROR_UNEXP_NET_ERR:
      return true;
    default:
      return false;
  }
}

}  // namespace orvane::platform
