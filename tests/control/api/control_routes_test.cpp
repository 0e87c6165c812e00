#include "control/api/control_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/core_log.h"
#include "control/api/replies.h"
#include "control/api/request_screen.h"
#include "control/api/request_target.h"
#include "control/api/route_request.h"
#include "routes/route_cases.h"
#include "routes/stand_in_routes.h"

namespace orvane::control {
namespace {

// The real start, stop and logs handlers reach the process-wide core slot and
// log, so matching is tested against the real rows with stand-in handlers that
// only say which route ran.

RequestBody complete_body(std::string bytes) {
  return RequestBody{RequestBody::State::Complete, std::move(bytes), {}};
}

// The head of a request with only what the routes here read.
RequestHead head_of(std::string_view method, std::string_view target,
                    std::optional<std::string> content_type = std::nullopt) {
  RequestHead head;
  head.method = method;
  head.target = target;
  head.content_type = std::move(content_type);
  return head;
}

const std::string GOOD_START_BODY = R"({"path":"core","arg":"x"})";

// What a session does with one request: the call, given the body when its
// route asks for it, then the reply.
Reply reply_to(const ControlRoutes& routes, const RequestHead& head, const RequestBody& body) {
  RouteCall call = route_request(routes, head);
  if (call.wants_body()) {
    take_body(call, body);
    EXPECT_FALSE(call.wants_body());
  }
  return answer(std::move(call));
}

void expect_reply(const Reply& reply, unsigned status, std::string_view content_type,
                  std::string_view body) {
  EXPECT_EQ(reply.status, status);
  EXPECT_EQ(reply.content_type, content_type);
  EXPECT_EQ(reply.body_bytes(), body);
}

constexpr std::string_view TEXT = TEXT_CONTENT_TYPE;
constexpr std::string_view NOT_ALLOWED = "HTTP method not allowed";

// The API's four routes, as a client calls them, each reach their own row and
// no other: a row whose segment or method were wrong, or that an earlier row
// shadowed, fails here. Only `start` reads a body, and only the routes that
// wait on the core slot leave the connection's thread.
TEST(ControlRoutes, EachRouteReachesItsOwnRow) {
  struct Case {
    std::string_view name, method, target, other_method;
    bool takes_start_params, blocks;
  };
  const Case cases[] = {
      {"ping", "GET", "/ping", "POST", false, false},
      {"start", "POST", "/start", "GET", true, true},
      {"stop", "POST", "/stop", "GET", false, true},
      {"logs", "GET", "/logs", "POST", false, false},
  };
  const ControlRoutes routes = make_control_routes();
  EXPECT_EQ(routes.rows.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RouteCall call = route_request(routes, head_of(c.method, c.target));
    ASSERT_NE(call.row, nullptr);
    EXPECT_EQ(call.row->name, c.name);
    EXPECT_NE(call.row->handler, nullptr);
    EXPECT_EQ(call.wants_body(), c.takes_start_params);
    EXPECT_EQ(call.row->takes_start_params, c.takes_start_params);
    EXPECT_EQ(call.row->blocks, c.blocks);

    const RouteCall other = route_request(routes, head_of(c.other_method, c.target));
    EXPECT_EQ(other.row, nullptr);
  }
}

// Which row a method and target reach, from the list the end-to-end tests
// share, each route's stand-in saying that it ran.
TEST(ControlRoutes, Matching) {
  struct Ran {
    std::string_view route;
    std::string_view content_type, body;
  };
  const Ran ran[] = {
      {"ping", TEXT, "ran:ping"},
      {"logs", LOGS_CONTENT_TYPE, "ran:logs"},
      {"stop", TEXT, "ran:stop"},
      {"start", TEXT, "ran:start:core:x"},
      {"", TEXT, NOT_ALLOWED},
  };
  const ControlRoutes routes = make_stand_in_routes();
  const RequestBody body = complete_body(GOOD_START_BODY);
  for (const routes::RouteMatchCase& c : routes::ROUTE_MATCH_CASES) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    const Ran* want = std::find_if(std::begin(ran), std::end(ran),
                                   [&](const Ran& r) { return r.route == c.route; });
    ASSERT_NE(want, std::end(ran));
    expect_reply(reply_to(routes, head_of(c.method, c.target), body),
                 c.route.empty() ? 405 : 200, want->content_type, want->body);
  }
}

// The targets a session never passes on in origin form, which the table must
// still match by their path alone.
TEST(ControlRoutes, MatchingOtherForms) {
  struct Case {
    std::string_view method, target;
    unsigned status;
    std::string_view content_type, body;
  };
  constexpr std::string_view START_RAN = "ran:start:core:x";
  const Case cases[] = {
      {"GET", "ping", 200, TEXT, "ran:ping"},

      // Absolute form: only its path counts, and the query is cut off first.
      {"GET", "http://127.0.0.1:47890/ping", 200, TEXT, "ran:ping"},
      {"GET", "http://127.0.0.1:47890/ping?x=1", 200, TEXT, "ran:ping"},
      {"POST", "http://127.0.0.1:47890/stop", 200, TEXT, "ran:stop"},
      {"POST", "http://127.0.0.1:47890/start/x", 200, TEXT, START_RAN},
      {"GET", "http://127.0.0.1:47890", 405, TEXT, NOT_ALLOWED},
      {"GET", "http://127.0.0.1:47890/", 405, TEXT, NOT_ALLOWED},
      {"GET", "http://127.0.0.1:47890?x=/ping", 405, TEXT, NOT_ALLOWED},
      {"GET", "http://127.0.0.1:47890#/ping", 405, TEXT, NOT_ALLOWED},
      {"GET", "http://127.0.0.1:47890//ping", 405, TEXT, NOT_ALLOWED},
      {"GET", "http://127.0.0.1:47890/Ping", 405, TEXT, NOT_ALLOWED},

      // No path at all, and the asterisk form.
      {"GET", "", 405, TEXT, NOT_ALLOWED},
      {"GET", "*", 405, TEXT, NOT_ALLOWED},
      {"OPTIONS", "*", 405, TEXT, NOT_ALLOWED},

      // HEAD is not GET.
      {"HEAD", "/ping", 405, TEXT, NOT_ALLOWED},
      {"HEAD", "/logs", 405, TEXT, NOT_ALLOWED},
  };
  const ControlRoutes routes = make_stand_in_routes();
  const RequestBody body = complete_body(GOOD_START_BODY);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    const RequestHead head = head_of(c.method, c.target);
    expect_reply(reply_to(routes, head, body), c.status, c.content_type, c.body);
  }
}

// The screen and the row read one taking apart of the target: whatever a
// target hides in its query or fragment, a request is refused for the
// authority that the parts name, or else reaches the row of the parts' path.
// A screen and a router that each parsed the target could pass a request to a
// route for a host the screen never saw.
TEST(ControlRoutes, TheScreenAndTheRowReadTheSameTarget) {
  struct Case {
    std::string_view method, target;
    std::string_view ran;  // empty: refused
    unsigned status;
  };
  const Case cases[] = {
      {"GET", "http://localhost:47890/ping", "ran:ping", 200},
      {"GET", "http://evil.example/ping", "", 403},
      {"GET", "http://evil.example?http://localhost/ping", "", 403},
      {"GET", "http://localhost?http://evil.example/ping", "", 405},
      {"GET", "http://localhost#http://evil.example/ping", "", 405},
      {"GET", "/ping?http://evil.example/ping", "ran:ping", 200},
      {"GET", "http:/ping?://evil.example/ping", "", 405},
      {"GET", "ping?://evil.example/logs", "ran:ping", 200},
      {"POST", "http://127.0.0.1:47890/stop?//evil.example", "ran:stop", 200},
      {"POST", "http://evil.example:47890/stop", "", 403},
      {"GET", "http://localhost@evil.example/logs", "", 403},
  };
  const ControlRoutes routes = make_stand_in_routes();
  const RequestBody body = complete_body(GOOD_START_BODY);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    RequestHead head = head_of(c.method, c.target);
    head.host = "localhost";  // ignored whenever the target names a host
    const TargetParts parts = parse_target(c.target);
    const bool screened = parts.authority && !is_allowed_host(*parts.authority);
    EXPECT_EQ(screen_request(head).has_value(), screened);
    const Reply reply = reply_to(routes, head, body);
    EXPECT_EQ(reply.status, c.status);
    if (screened) {
      EXPECT_EQ(reply.status, 403u);
      continue;
    }
    if (!c.ran.empty()) {
      EXPECT_EQ(reply.body_bytes(), c.ran);
      std::string_view path = parts.path;
      if (path.starts_with('/')) {
        path.remove_prefix(1);
      }
      EXPECT_EQ("ran:" + std::string(path.substr(0, path.find('/'))), c.ran);
    }
  }
}

// The connection's ends cost two system calls, so only what the record says
// who asked for reads them: start, stop and the screen's refusals; ping, logs
// and a request no row takes do not.
TEST(ControlRoutes, OnlyWhatNamesTheRequesterReadsTheConnection) {
  struct Counted {
    int reads = 0;
    platform::ConnectionEnds ends{{boost::asio::ip::make_address("127.0.0.1"), 47890},
                                  {boost::asio::ip::make_address("127.0.0.1"), 51234}};
  };
  const auto read = [](const void* source) -> std::optional<platform::ConnectionEnds> {
    auto& counted = *static_cast<Counted*>(const_cast<void*>(source));
    ++counted.reads;
    return counted.ends;
  };
  struct Case {
    std::string_view method, target;
    bool reads;
  };
  const Case cases[] = {
      {"GET", "/ping", false},
      {"GET", "/logs", false},
      {"POST", "/ping", false},  // no row takes it
      {"POST", "/start", true},
      {"POST", "/stop", true},
      {"POST", "http://evil.example/stop", true},  // refused by the screen, and recorded
  };
  const ControlRoutes routes = make_stand_in_routes();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    Counted counted;
    RequestHead head = head_of(c.method, c.target);
    head.asked_over = ConnectionEndsReader(read, &counted);
    const RouteCall call = route_request(routes, head);
    EXPECT_EQ(counted.reads, c.reads ? 1 : 0);
    if (call.row != nullptr) {
      EXPECT_EQ(call.input.asked_over.has_value(), c.reads);
      if (call.input.asked_over) {
        EXPECT_EQ(call.input.asked_over->client_end, counted.ends.client_end);
      }
    }
  }
}

TEST(ControlRoutes, StartBodyChecks) {
  struct Case {
    std::string_view name;
    std::optional<std::string> content_type;
    RequestBody body;
    unsigned status;
    std::string_view reply;
  };
  const RequestBody good = complete_body(GOOD_START_BODY);
  const Case cases[] = {
      {"no content type", std::nullopt, good, 200, "ran:start:core:x"},
      {"json", "application/json", good, 200, "ran:start:core:x"},
      {"json with charset", "application/json; charset=utf-8", good, 200, "ran:start:core:x"},
      {"array body", std::nullopt, complete_body(R"(["a","b"])"), 200, "ran:start:a:b"},

      // The content type is checked before the body, which then plays no part;
      // it outranks the method mismatches of ping and logs.
      {"text", "text/plain", good, 415, "The request's content-type is not supported"},
      {"wildcard", "*/*", good, 415, "The request's content-type is not supported"},
      {"text and too large", "text/plain", RequestBody{RequestBody::State::TooLarge, {}, {}}, 415,
       "The request's content-type is not supported"},
      {"text and read failure", "text/plain",
       RequestBody{RequestBody::State::ReadFailed, {}, "broken"}, 415,
       "The request's content-type is not supported"},

      {"empty body", std::nullopt, complete_body(""), 400,
       "Request body deserialize error: EOF while parsing a value at line 1 column 0"},
      {"empty object", "application/json", complete_body("{}"), 400,
       "Request body deserialize error: missing field `path` at line 1 column 2"},
      {"read failure", std::nullopt,
       RequestBody{RequestBody::State::ReadFailed, {}, "connection reset by peer"}, 400,
       "Request body read error: connection reset by peer"},
      {"too large", "application/json", RequestBody{RequestBody::State::TooLarge, {}, {}}, 413,
       "Request body is too large"},
  };
  const ControlRoutes routes = make_stand_in_routes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestHead head = head_of("POST", "/start", c.content_type);
    expect_reply(reply_to(routes, head, c.body), c.status, TEXT, c.reply);
  }
}

// A request that fails several checks gets the reply of the first in order:
// the screen, then the route, then the content type, then the body.
TEST(ControlRoutes, FirstFailedCheckAnswers) {
  struct Case {
    std::string_view name, method, target;
    std::optional<std::string> host, content_type;
    bool has_origin;
    RequestBody body;
    unsigned status;
    std::string_view reply;
  };
  const RequestBody too_large{RequestBody::State::TooLarge, {}, {}};
  const Case cases[] = {
      {"other host before no route", "GET", "/other", "evil.example", std::nullopt, false,
       too_large, 403, "Request host is not allowed"},
      {"other host before the content type", "POST", "/start", "evil.example", "text/plain", false,
       too_large, 403, "Request host is not allowed"},
      {"web page before the content type", "POST", "/start", "localhost", "text/plain", true,
       too_large, 403, "Requests from web pages are not allowed"},
      {"web page before the handler", "GET", "/ping", "localhost", std::nullopt, true, too_large,
       403, "Requests from web pages are not allowed"},
      {"no route before the content type", "GET", "/start", "localhost", "text/plain", false,
       too_large, 405, NOT_ALLOWED},
      {"content type before the body", "POST", "/start", "localhost", "text/plain", false,
       too_large, 415, "The request's content-type is not supported"},
      {"the body last", "POST", "/start", "localhost", "application/json", false, too_large, 413,
       "Request body is too large"},
  };
  const ControlRoutes routes = make_stand_in_routes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestHead head = head_of(c.method, c.target, c.content_type);
    head.host = c.host;
    head.has_origin = c.has_origin;
    expect_reply(reply_to(routes, head, c.body), c.status, TEXT, c.reply);
  }
}

TEST(ControlRoutes, OnlyStartAsksForTheBody) {
  const ControlRoutes routes = make_stand_in_routes();

  const RequestHead head = head_of("POST", "/start/x");
  RouteCall call = route_request(routes, head);
  ASSERT_TRUE(call.wants_body());
  ASSERT_NE(call.row, nullptr);
  const RouteRow* asked = call.row;
  EXPECT_EQ(asked->name, "start");

  take_body(call, complete_body(R"({"arg":"-v","path":"bin/core"})"));
  ASSERT_FALSE(call.wants_body());
  EXPECT_EQ(call.row, asked);
  ASSERT_TRUE(call.input.start.has_value());
  EXPECT_EQ(call.input.start->path, "bin/core");
  EXPECT_EQ(call.input.start->arg, "-v");
  EXPECT_TRUE(call.blocks());
  EXPECT_EQ(answer(std::move(call)).body_bytes(), "ran:start:bin/core:-v");

  // A content type that is not JSON needs no body to be refused.
  const RouteCall refused = route_request(routes, head_of("POST", "/start", "text/plain"));
  EXPECT_EQ(refused.row, nullptr);

  // The other routes never read a body, whatever its content type.
  struct Case {
    std::string_view method, target, ran;
  };
  const Case others[] = {
      {"GET", "/ping", "ran:ping"},
      {"POST", "/stop", "ran:stop"},
      {"GET", "/logs", "ran:logs"},
  };
  for (const Case& c : others) {
    SCOPED_TRACE(c.ran);
    RouteCall other = route_request(routes, head_of(c.method, c.target, "text/plain"));
    ASSERT_NE(other.row, nullptr);
    ASSERT_FALSE(other.wants_body());
    EXPECT_EQ(answer(std::move(other)).body_bytes(), c.ran);
  }
  EXPECT_EQ(route_request(routes, head_of("GET", "/start")).row, nullptr);
}

TEST(ControlRoutes, RealPingAndLogsReplies) {
  // ping and logs only read state, so their real handlers can run here.
  const ControlRoutes routes = make_control_routes();
  RouteCall ping = route_request(routes, head_of("GET", "/ping"));
  ASSERT_NE(ping.row, nullptr);
  expect_reply(answer(std::move(ping)), 200, TEXT, "pong");

  RouteCall logs = route_request(routes, head_of("GET", "/logs"));
  ASSERT_NE(logs.row, nullptr);
  expect_reply(answer(std::move(logs)), 200, "text/plain", capture::render_core_logs());
}

// The content types are the API's own texts, written out here rather than taken
// from the constants. The logs reply carries the render it was given, shared and
// not copied: the render budget of the core log counts on that.
TEST(ControlRoutes, Replies) {
  const auto render = std::make_shared<const std::string>("a\n\nb\n");
  const Reply logs = logs_reply(render);
  EXPECT_EQ(logs.shared_body.get(), render.get());
  EXPECT_TRUE(logs.body.empty());

  struct Case {
    std::string_view name;
    Reply reply;
    std::string_view content_type, body;
  };
  const Case cases[] = {
      {"empty text", text_reply(""), "text/plain; charset=utf-8", ""},
      {"text", text_reply("pong"), "text/plain; charset=utf-8", "pong"},
      {"logs", logs, "text/plain", "a\n\nb\n"},
      {"empty logs", logs_reply(std::make_shared<const std::string>()), "text/plain", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_reply(c.reply, 200, c.content_type, c.body);
  }
}

}  // namespace
}  // namespace orvane::control
