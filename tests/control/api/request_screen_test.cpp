/*
 * Checks which requests the screen refuses, for what reason, and with what reply. The table tests
 * fill a RequestHead by hand, pass it to screen_request and read the optional result: empty lets
 * the request through, a RouteRejection says why it is refused. Host and web page checks sit
 * behind that one call, so a row aimed at one of them has to keep the other's inputs harmless.
 */
#include "control/api/request_screen.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::control {
namespace {

TEST(RequestScreen, Hosts) {
  struct Case {
    // The port may be left out or be 47890; any other is refused, even 80, the default for http.
    // Letter case is ignored, but a trailing dot or space is not trimmed, and the IPv6 address
    // counts only in brackets.
    std::string_view host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:47890", true},
      {"localhost", true},
      {"LOCALHOST:47890", true},
      {"[::1]", true},
      {"[::1]:47890", true},
      {"127.0.0.1:80", false},
      {"localhost:8080", false},
      {"attacker.example", false},
      {"localhost.", false},
      {"127.0.0.2", false},
      {"", false},
      {"localhost:47890 ", false},
      {"::1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host));
    RequestHead head;
    // Only the host is set, so it alone decides and both functions must agree. The "" row is a
    // Host that is present but empty, which is refused; an absent one (std::nullopt) passes in the
    // WebPages table.
    head.host = std::string(c.host);
    EXPECT_EQ(is_allowed_host(c.host), c.allowed);
    EXPECT_EQ(screen_request(head).has_value(), !c.allowed);
  }
}

TEST(RequestScreen, WebPages) {
  struct Case {
    std::string_view name;
    std::optional<std::string> host;
    bool has_origin;
    std::vector<std::string_view> sec_fetch_site;  // one per field, in order
    // Empty when the request passes. The row that fails both checks wants HostNotAllowed, which
    // fixes the order: the host is judged before the origin and the fetch site.
    std::optional<RouteRejection> want;
  };
  const Case cases[] = {
      {"native client, no host", std::nullopt, false, {}, std::nullopt},
      {"native client", "127.0.0.1:47890", false, {}, std::nullopt},
      {"origin", "127.0.0.1:47890", true, {}, RouteRejection::FromWebPage},
      {"typed address", "localhost", false, {"none"}, std::nullopt},
      {"cross-site fetch", "localhost", false, {"cross-site"}, RouteRejection::FromWebPage},
      {"same-origin fetch", "localhost", false, {"same-origin"}, RouteRejection::FromWebPage},
      {"rebound host wins",
       "evil.example:47890",
       true,
       {"cross-site"},
       RouteRejection::HostNotAllowed},
      // Every occurrence counts, and a repeated field is no typed address.
      {"typed address, then a fetch",
       "localhost",
       false,
       {"none", "cross-site"},
       RouteRejection::FromWebPage},
      {"a fetch, then a typed address",
       "localhost",
       false,
       {"same-site", "none"},
       RouteRejection::FromWebPage},
      {"typed address twice", "localhost", false, {"none", "none"}, RouteRejection::FromWebPage},
      {"a list in one field",
       "localhost",
       false,
       {"none, cross-site"},
       RouteRejection::FromWebPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    RequestHead head;
    head.host = c.host;
    head.has_origin = c.has_origin;
    // Fields go in one at a time, as a repeated header would. Keeping just the first value would
    // let "none", "cross-site" through, and keeping just the last would let "same-site", "none"
    // through.
    for (std::string_view value : c.sec_fetch_site) {
      EXPECT_TRUE(take_request_field(head, "Sec-Fetch-Site", value));
    }
    std::optional<RouteRejection> got = screen_request(head);
    // Must be an ASSERT: if a rejection came where none was wanted, the comparison below would
    // dereference an empty optional.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

// An absolute-form target names the host that counts; the Host header is
// then ignored, whichever of the two is the allowed one.
TEST(RequestScreen, AbsoluteFormTargets) {
  struct Case {
    std::string_view target;
    std::optional<std::string> host;
    bool allowed;
  };
  const Case cases[] = {
      {"/ping", "localhost", true},
      {"http://localhost:47890/ping", "localhost", true},
      {"http://127.0.0.1/ping?x=1", std::nullopt, true},
      {"http://[::1]:47890", "evil.example", true},
      {"http://evil.example/ping", "localhost", false},
      {"http://evil.example?/ping", "localhost", false},
      {"http://localhost@evil.example/ping", "localhost", false},
      {"http:///ping", "localhost", false},
      {"*", "localhost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target));
    RequestHead head;
    head.target = c.target;
    head.host = c.host;
    std::optional<RouteRejection> got = screen_request(head);
    EXPECT_EQ(!got.has_value(), c.allowed);
    // No origin or fetch site is set in these rows, so the host is the one possible reason for a
    // refusal.
    if (got) {
      EXPECT_EQ(*got, RouteRejection::HostNotAllowed);
    }
  }
}

// Both refusals share status 403, so only the body tells a client which check failed.
TEST(RequestScreen, RefusalReplies) {
  Reply host = rejection_reply(RouteRejection::HostNotAllowed);
  EXPECT_EQ(host.status, 403u);
  EXPECT_EQ(host.content_type, TEXT_CONTENT_TYPE);
  EXPECT_EQ(host.body, "Request host is not allowed");
  Reply page = rejection_reply(RouteRejection::FromWebPage);
  EXPECT_EQ(page.status, 403u);
  EXPECT_EQ(page.body, "Requests from web pages are not allowed");
}

}  // namespace
}  // namespace orvane::control
