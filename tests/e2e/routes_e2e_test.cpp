// Route matching and the replies a client sees: every pairing of method and
// first path segment, over HTTP/1.1 and HTTP/2.
#include <gtest/gtest.h>

#include "service/service_test.h"
#include "test_text.h"

namespace orvane::e2e {
namespace {

constexpr std::string_view TEXT_UTF8 = "text/plain; charset=utf-8";
constexpr std::string_view NOT_ALLOWED = "HTTP method not allowed";

struct RouteCase {
  std::string_view name;
  Request request;
  int status;
  std::string_view content_type;
  std::string_view body;
};

Request request(std::string method, std::string target, std::optional<std::string> body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) {
  return Request{std::move(method), std::move(target), std::move(headers), std::move(body)};
}

RouteCase not_allowed(std::string_view name, Request r) {
  return RouteCase{name, std::move(r), 405, TEXT_UTF8, NOT_ALLOWED};
}

using RoutesTest = ServiceTest;

TEST_P(RoutesTest, EveryRequestGetsTheReplyOfItsRoute) {
  const RouteCase cases[] = {
      {"ping", request("GET", "/ping"), 200, TEXT_UTF8, "pong"},
      {"ping with trailing slash", request("GET", "/ping/"), 200, TEXT_UTF8, "pong"},
      {"ping with more segments", request("GET", "/ping/anything/else"), 200, TEXT_UTF8, "pong"},
      {"ping with query", request("GET", "/ping?x=1"), 200, TEXT_UTF8, "pong"},
      {"query names another route", request("GET", "/ping?to=/stop"), 200, TEXT_UTF8, "pong"},
      {"ping ignores a body", request("GET", "/ping", "ignored"), 200, TEXT_UTF8, "pong"},
      {"logs", request("GET", "/logs"), 200, "text/plain", ""},
      {"logs with more segments", request("GET", "/logs/extra"), 200, "text/plain", ""},
      {"logs with query", request("GET", "/logs?tail=5"), 200, "text/plain", ""},
      {"logs ignores a body", request("GET", "/logs", "ignored"), 200, "text/plain", ""},
      {"stop", request("POST", "/stop"), 200, TEXT_UTF8, ""},
      {"stop with more segments", request("POST", "/stop/now"), 200, TEXT_UTF8, ""},
      {"stop never reads its body",
       request("POST", "/stop", "{not json", {{"Content-Type", "image/png"}}), 200, TEXT_UTF8, ""},
      {"start with a content type that is not JSON",
       request("POST", "/start", start_body("sleeper.sh", ""), {{"Content-Type", "text/plain"}}),
       415, TEXT_UTF8, "The request's content-type is not supported"},
      not_allowed("segment in capitals", request("GET", "/Ping")),
      not_allowed("percent-encoded segment", request("GET", "/p%69ng")),
      not_allowed("empty first segment", request("GET", "//ping")),
      not_allowed("segment with a suffix", request("GET", "/pingpong")),
      not_allowed("GET of the root", request("GET", "/")),
      not_allowed("POST of the root", request("POST", "/")),
      not_allowed("GET of an unknown path", request("GET", "/other")),
      not_allowed("POST of an unknown path", request("POST", "/other")),
      not_allowed("POST ping", request("POST", "/ping")),
      not_allowed("POST logs", request("POST", "/logs")),
      not_allowed("GET start", request("GET", "/start")),
      not_allowed("GET stop", request("GET", "/stop")),
      not_allowed("PUT", request("PUT", "/ping", "x")),
      not_allowed("DELETE logs", request("DELETE", "/logs")),
      not_allowed("PATCH stop", request("PATCH", "/stop", "x")),
      not_allowed("OPTIONS start", request("OPTIONS", "/start")),
      not_allowed("method in lower case", request("get", "/ping")),
      {"HEAD is not GET", request("HEAD", "/ping"), 405, TEXT_UTF8, ""},
  };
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
