#include "control/session/connection_ends.h"

namespace orvane::control {

std::optional<platform::ConnectionEnds> connection_ends(
    const ControlSocket& socket) {
  boost::system::error_code local_failed;
  boost::system::error_code remote_failed;
  platform::ConnectionEnds ends{socket.local_endpoint(local_failed),
                                socket.remote_endpoint(remote_failed)};
  if (local_failed || remote_failed) {
    return std::nullopt;
  }
  return ends;
}

}  // namespace orvane::control
