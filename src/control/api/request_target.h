// A request target taken apart, and whether it has one of the forms HTTP
// allows (RFC 9112 3.2): a server answers any other with its empty 400, before
// any route is tried. Shared by both protocols' sessions. Pure.
#pragma once

#include <optional>
#include <string_view>

namespace orvane::control {

// The parts of a target that the checks and the routes read, taken apart in
// one place: the screen judges `authority` and the routes match `path`, so
// the two can never read two different requests out of one target. The views
// point into the target.
struct TargetParts {
  // Absolute form ("http://localhost:47890/ping"): its scheme ("http", in
  // the case sent) and authority ("localhost:47890"); empty and nothing for
  // every other form.
  std::string_view scheme;
  std::optional<std::string_view> authority;
  // Without the query or fragment: the origin form as it stands, the path of
  // an absolute form (empty when it has none), the asterisk form as "*", and
  // any other text as it stands.
  std::string_view path;
};

TargetParts parse_target(std::string_view target);

// Origin form ("/ping?x"), absolute form with the http scheme
// ("http://localhost:47890/ping"), authority form ("localhost:47890") for
// CONNECT only and asterisk form ("*") for OPTIONS only; every byte a visible
// ASCII character, and no fragment. Anything else (a bare "ping", a raw byte
// above 0x7F, "/ping#x", "ftp://localhost/ping") is malformed.
bool is_wellformed_target(std::string_view method, std::string_view target);

}  // namespace orvane::control
