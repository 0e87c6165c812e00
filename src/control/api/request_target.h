// Whether a request target has one of the forms HTTP allows (RFC 9112 3.2):
// a server answers any other with its empty 400, before any route is tried.
// Shared by both protocols' sessions. Pure.
#pragma once

#include <string_view>

namespace orvane::control {

// Origin form ("/ping?x"), absolute form with the http scheme
// ("http://localhost:47890/ping"), authority form ("localhost:47890") for
// CONNECT only and asterisk form ("*") for OPTIONS only; every byte a visible
// ASCII character, and no fragment. Anything else (a bare "ping", a raw byte
// above 0x7F, "/ping#x", "ftp://localhost/ping") is malformed.
bool is_wellformed_target(std::string_view method, std::string_view target);

}  // namespace orvane::control
