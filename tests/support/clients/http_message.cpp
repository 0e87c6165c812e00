#include "clients/http_message.h"

namespace orvane::e2e {

std::string_view protocol_name(Protocol protocol) {
  return protocol == Protocol::Http1 ? "Http1" : "Http2";
}

std::optional<std::string> Response::header(std::string_view name) const {
  auto found = headers.find(std::string(name));
  if (found == headers.end()) {
    return std::nullopt;
  }
  return found->second;
}

Request get(std::string target) { return Request{"GET", std::move(target), {}, std::nullopt}; }

Request post(std::string target, std::optional<std::string> body,
             std::vector<std::pair<std::string, std::string>> headers) {
  return Request{"POST", std::move(target), std::move(headers), std::move(body)};
}

}  // namespace orvane::e2e
