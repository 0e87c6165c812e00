#include "control/api/request_target.h"

#include <algorithm>

#include "common/ascii.h"

namespace orvane::control {

TargetParts parse_target(std::string_view target) {
  TargetParts parts;
  // The query and fragment are cut off first: a "://" or '/' inside them is
  // no part of the scheme, authority or path.
  parts.path = target.substr(0, target.find_first_of("?#"));
  if (parts.path.empty() || parts.path.front() == '/' || parts.path == "*") {
    return parts;
  }
  // Absolute form: scheme "://" authority, then the path (possibly empty).
  const std::size_t scheme_end = parts.path.find("://");
  if (scheme_end == std::string_view::npos) {
    return parts;
  }
  parts.scheme = parts.path.substr(0, scheme_end);
  const std::string_view rest = parts.path.substr(scheme_end + 3);
  const std::size_t path_start = rest.find('/');
  parts.authority = rest.substr(0, path_start);
  parts.path = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  return parts;
}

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
  const TargetParts parts = parse_target(target);
  return parts.authority && equals_ignoring_case(parts.scheme, "http");
}

}  // namespace orvane::control
