// The request and response records that the end-to-end tests exchange with the
// service, independent of the protocol that carries them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::e2e {

enum class Protocol { Http1, Http2 };

std::string_view protocol_name(Protocol protocol);

struct Request {
  std::string method;
  std::string target;
  // Sent as given, in order. No Content-Type unless listed here.
  std::vector<std::pair<std::string, std::string>> headers;
  // nullopt: no body at all (no Content-Length, HTTP/2 END_STREAM on HEADERS).
  std::optional<std::string> body;
};

struct Response {
  int status = 0;
  // Header names in lower case; a name may occur more than once.
  std::multimap<std::string, std::string> headers;
  std::string body;

  size_t count(std::string_view name) const { return headers.count(std::string(name)); }
  // The first value of a header, or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

// The requests the tests send, built in one place.
Request request(std::string method, std::string target, std::optional<std::string> body = {},
                std::vector<std::pair<std::string, std::string>> headers = {});
Request get(std::string target);
Request post(std::string target, std::optional<std::string> body = std::nullopt,
             std::vector<std::pair<std::string, std::string>> headers = {});

}  // namespace orvane::e2e
