// Route matching and the replies a client sees: every pairing of method and
// first path segment, over HTTP/1.1 and HTTP/2.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "routes/route_cases.h"
#include "service/service_test.h"
#include "test_text.h"

namespace orvane::e2e {
namespace {

constexpr std::string_view TEXT_UTF8 = "text/plain; charset=utf-8";
constexpr std::string_view NOT_ALLOWED = "HTTP method not allowed";

struct RouteCase {
  std::string name;
  Request request;
  int status;
  std::string content_type;
  std::string body;
};

RouteCase route_case(std::string name, Request r, int status, std::string_view content_type,
                     std::string_view body) {
  return RouteCase{std::move(name), std::move(r), status, std::string(content_type),
                   std::string(body)};
}

RouteCase not_allowed(std::string name, Request r) {
  return route_case(std::move(name), std::move(r), 405, TEXT_UTF8, NOT_ALLOWED);
}

using RoutesTest = ServiceTest;

// The replies a client sees for the route-matching list that the unit tests
// of the route table share: each route's own reply, 405 where none matches.
TEST_P(RoutesTest, EveryRequestGetsTheReplyOfItsRoute) {
  std::vector<RouteCase> cases;
  for (const routes::RouteMatchCase& c : routes::ROUTE_MATCH_CASES) {
    const std::string name = std::string(c.method) + " " + std::string(c.target);
    Request r = request(std::string(c.method), std::string(c.target));
    if (c.route == "ping") {
      cases.push_back(route_case(name, std::move(r), 200, TEXT_UTF8, "pong"));
    } else if (c.route == "logs") {
      cases.push_back(route_case(name, std::move(r), 200, "text/plain", ""));
    } else if (c.route == "stop") {
      cases.push_back(route_case(name, std::move(r), 200, TEXT_UTF8, ""));
    } else if (c.route == "start") {
      // A core that is not there: the route runs, and no core is launched.
      r.body = start_body(MISSING_CORE, "");
      r.headers.emplace_back("Content-Type", "application/json");
      cases.push_back(route_case(name, std::move(r), 200, TEXT_UTF8, missing_core_reply()));
    } else {
      cases.push_back(not_allowed(name, std::move(r)));
    }
  }
  const RouteCase own[] = {
      route_case("ping ignores a body", request("GET", "/ping", "ignored"), 200, TEXT_UTF8, "pong"),
      route_case("logs ignores a body", request("GET", "/logs", "ignored"), 200, "text/plain", ""),
      route_case("stop never reads its body",
                 request("POST", "/stop", "{not json", {{"Content-Type", "image/png"}}), 200,
                 TEXT_UTF8, ""),
      route_case("start with a content type that is not JSON",
                 request("POST", "/start", start_body("sleeper.sh", ""),
                         {{"Content-Type", "text/plain"}}),
                 415, TEXT_UTF8, "The request's content-type is not supported"),
      not_allowed("PUT with a body", request("PUT", "/ping", "x")),
      not_allowed("PATCH with a body", request("PATCH", "/stop", "x")),
      route_case("HEAD is not GET", request("HEAD", "/ping"), 405, TEXT_UTF8, ""),
  };
  cases.insert(cases.end(), std::begin(own), std::end(own));
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Response response = send(c.request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.count("content-type"), 1u);
    EXPECT_EQ(response.header("content-type").value_or("(none)"), c.content_type);
    EXPECT_EQ(response.count("date"), 1u);
    EXPECT_EQ(response.count("allow"), 0u);
  }
  // Nothing above launched a core.
  EXPECT_TRUE(service().all_children().empty());
}

// Before any route, a request a web page could have sent is refused: any
// Origin, any Sec-Fetch-Site but the single "none" of a typed address, every
// field counted (a repeated one is a list, never that single "none"). Native
// clients send neither field and get their route's reply; so does a request
// whose Expect asks for something other than 100-continue (it is ignored).
TEST_P(RoutesTest, RequestsAPageCouldSendAreRefusedWhateverTheProtocol) {
  constexpr std::string_view FROM_WEB_PAGE = "Requests from web pages are not allowed";
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const struct Case {
    std::string_view name;
    Fields fields;
    int status;
    std::string_view body;
  } cases[] = {
      {"no screening field", {}, 200, "pong"},
      {"Sec-Fetch-Site none", {{"Sec-Fetch-Site", "none"}}, 200, "pong"},
      {"Sec-Fetch-Site cross-site", {{"Sec-Fetch-Site", "cross-site"}}, 403, FROM_WEB_PAGE},
      {"Sec-Fetch-Site same-origin", {{"Sec-Fetch-Site", "same-origin"}}, 403, FROM_WEB_PAGE},
      {"Sec-Fetch-Site none, then cross-site",
       {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Site", "cross-site"}},
       403,
       FROM_WEB_PAGE},
      {"Sec-Fetch-Site cross-site, then none",
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Site", "none"}},
       403,
       FROM_WEB_PAGE},
      {"Sec-Fetch-Site none twice",
       {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Site", "none"}},
       403,
       FROM_WEB_PAGE},
      {"Origin", {{"Origin", "http://127.0.0.1:47890"}}, 403, FROM_WEB_PAGE},
      {"Origin null", {{"Origin", "null"}}, 403, FROM_WEB_PAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response response = send(request("GET", "/ping", std::nullopt, c.fields));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
  }
  Response expecting =
      send(request("POST", "/start", start_body(MISSING_CORE, ""),
                   {{"Content-Type", "application/json"}, {"Expect", "something-else"}}));
  EXPECT_EQ(expecting.status, 200);
  EXPECT_EQ(expecting.body, missing_core_reply());
  EXPECT_TRUE(service().all_children().empty());
}

INSTANTIATE_TEST_SUITE_P(AllProtocols, RoutesTest, ::testing::ValuesIn(ALL_PROTOCOLS),
                         protocol_param_name);

}  // namespace
}  // namespace orvane::e2e
