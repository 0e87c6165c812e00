#include "control/api/request_target.h"

#include <algorithm>

#include "common/ascii.h"

namespace orvane::control {

bool is_wellformed_target(std::string_view method, std::string_view target) {
  // Bytes outside visible ASCII belong in a target only percent-encoded
  // (RFC 3986 2.1).
  if (target.empty() ||
      !std::all_of(target.begin(), target.end(), [](char c) { return c > ' ' && c < '\x7f'; })) {
    return false;
  }
  // A fragment is the client's own business and never sent (RFC 9112 3.2): a
  // target with one has no single path, so the screen and the router could
  // each read another.
  if (target.find('#') != std::string_view::npos) {
    return false;
  }
  if (method == "CONNECT") {
    return target.front() != '/' && target.find_first_of("/?#") == std::string_view::npos;
  }
  if (target.front() == '/') {
    return true;
  }
  if (target == "*") {
    return method == "OPTIONS";
  }
  // The only scheme served here is plain http (in any case, RFC 3986 3.1):
  // another names a resource this server does not have.
  const std::size_t scheme_end = target.find("://");
  return scheme_end != std::string_view::npos &&
         equals_ignoring_case(target.substr(0, scheme_end), "http");
}

}  // namespace orvane::control
