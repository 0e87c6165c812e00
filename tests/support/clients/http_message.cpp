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

Request request(std::string method, std::string target, std::optional<std::string> body,
                std::vector<std::pair<std::string, std::string>> headers) {
  return Request{std::move(method), std::move(target), std::move(headers), std::move(body)};
}

Request get(std::string target) { return request("GET", std::move(target)); }

Request post(std::string target, std::optional<std::string> body,
             std::vector<std::pair<std::string, std::string>> headers) {
  return request("POST", std::move(target), std::move(body), std::move(headers));
}

}  // namespace orvane::e2e
