#include "control/session/connection_ends.h"

#include <optional>

namespace orvane::control {

namespace {

std::optional<platform::ConnectionEnds> read_ends(const void* source) {
  const auto& socket = *static_cast<const ControlSocket*>(source);
  boost::system::error_code local_failed;
  boost::system::error_code remote_failed;
  platform::ConnectionEnds ends{socket.local_endpoint(local_failed),
                                socket.remote_endpoint(remote_failed)};
  if (local_failed || remote_failed) {
    return std::nullopt;
  }
  return ends;
}

}  // namespace

ConnectionEndsReader connection_ends_reader(const ControlSocket& socket) {
  return ConnectionEndsReader(read_ends, &socket);
}

}  // namespace orvane::control
