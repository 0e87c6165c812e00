#include "control/api/request_target.h"

#include <algorithm>

namespace orvane::control {

namespace {

bool is_scheme(std::string_view text) {
  // ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) (RFC 3986 3.1)
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return !text.empty() && is_alpha(text.front()) &&
         std::all_of(text.begin(), text.end(), [&](char c) {
           return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
         });
}

}  // namespace

bool is_wellformed_target(std::string_view method, std::string_view target) {
  // Bytes outside visible ASCII belong in a target only percent-encoded
  // (RFC 3986 2.1).
  if (target.empty() ||
      !std::all_of(target.begin(), target.end(), [](char c) { return c > ' ' && c < '\x7f'; })) {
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
  const std::size_t scheme_end = target.find("://");
  return scheme_end != std::string_view::npos && is_scheme(target.substr(0, scheme_end));
}

}  // namespace orvane::control
