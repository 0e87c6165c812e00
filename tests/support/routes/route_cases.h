// Which route each request's method and target reach, or none: one list for
// the unit tests of the route table and the end-to-end tests of the service,
// so that the matching the two test can never drift apart. Every target is in
// origin form and sendable over both protocols; the tests that read the list
// each say what reply a route gives, and keep their own cases beside it.
#pragma once

#include <string_view>

namespace orvane::routes {

struct RouteMatchCase {
  std::string_view method;
  std::string_view target;
  std::string_view route;  // "ping", "logs", "stop" or "start"; empty: none (405)
};

// The start cases come last: whatever a test's start does, it does after the
// other routes were matched.
inline constexpr RouteMatchCase ROUTE_MATCH_CASES[] = {
    {"GET", "/ping", "ping"},
    {"GET", "/ping/", "ping"},
    {"GET", "/ping/anything", "ping"},
    {"GET", "/ping/anything/else", "ping"},
    {"GET", "/ping/a/b/../c", "ping"},
    {"GET", "/ping?x=1", "ping"},
    {"GET", "/ping?", "ping"},
    {"GET", "/ping?x=/logs", "ping"},
    {"GET", "/ping?to=/stop", "ping"},
    {"GET", "/logs", "logs"},
    {"GET", "/logs/extra", "logs"},
    {"GET", "/logs?tail=5", "logs"},
    {"POST", "/stop", "stop"},
    {"POST", "/stop/now", "stop"},

    // The path is compared as received.
    {"GET", "/Ping", ""},
    {"GET", "/PING", ""},
    {"GET", "/p%69ng", ""},
    {"GET", "//ping", ""},
    {"GET", "/./ping", ""},
    {"GET", "/pingx", ""},
    {"GET", "/pingpong", ""},
    {"GET", "/pin", ""},
    {"GET", "/ping.txt", ""},
    {"POST", "/Start", ""},

    // No route for the path: 405, never 404.
    {"GET", "/", ""},
    {"POST", "/", ""},
    {"GET", "/other", ""},
    {"POST", "/other", ""},

    // A route's segment under the other method.
    {"POST", "/ping", ""},
    {"POST", "/logs", ""},
    {"GET", "/start", ""},
    {"GET", "/stop", ""},

    // Methods are compared as spelled.
    {"get", "/ping", ""},
    {"post", "/stop", ""},
    {"OPTIONS", "/ping", ""},
    {"OPTIONS", "/start", ""},
    {"PUT", "/start", ""},
    {"DELETE", "/logs", ""},
    {"PATCH", "/stop", ""},

    {"POST", "/start", "start"},
    {"POST", "/start/x", "start"},
    {"POST", "/start?x=1", "start"},
};

}  // namespace orvane::routes
