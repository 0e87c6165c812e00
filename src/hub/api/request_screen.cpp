#include "hub/api/request_screen.h"

#include <array>

namespace orvane::hub {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// `lower` is already in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_allowed_host(std::string_view host) {
  static constexpr std::array<std::string_view, 6> ALLOWED_HOSTS = {
      "127.0.0.1", "localhost", "[::1]", "127.0.0.1:47890", "localhost:47890", "[::1]:47890",
  };
  for (std::string_view allowed : ALLOWED_HOSTS) {
    if (equals_ignoring_case(host, allowed)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string_view> target_authority(std::string_view target) {
  if (target.empty() || target.front() == '/') {
    return std::nullopt;
  }
  const std::size_t scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = target.substr(scheme_end + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::optional<Rejection> screen_request(const RequestHead& head) {
  std::optional<std::string_view> host = target_authority(head.target);
  if (!host && head.host) {
    host = *head.host;
  }
  if (host && !is_allowed_host(*host)) {
    return Rejection{RejectionKind::HostNotAllowed, {}};
  }
  // A page's fetch always carries one of these; native clients send neither
  // (a Sec-Fetch-Site of "none" is a user typing the address, not a page).
  if (head.has_origin || (head.sec_fetch_site && *head.sec_fetch_site != "none")) {
    return Rejection{RejectionKind::FromWebPage, {}};
  }
  return std::nullopt;
}

}  // namespace orvane::hub
