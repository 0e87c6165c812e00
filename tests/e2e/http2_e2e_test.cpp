// What only HTTP/2 has: start bodies on many streams of one connection, paced
// by flow control rather than refused, and a request that names its host twice
// or not at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/http2_client.h"
#include "service/service_test.h"
#include "test_text.h"

namespace orvane::e2e {
namespace {

using Http2Test = ServiceTest;

// Waits for a stream's reply for as long as the service keeps sending
// something on the connection (window updates, other replies): how long the
// replies take depends on how fast the machine is, but a stall, REQUEST_TIMEOUT
// without a byte from the service, fails.
Result<Response> wait_while_progressing(Http2Connection& h2, std::int32_t stream_id) {
  while (true) {
    const std::uint64_t before = h2.bytes_received();
    auto response = h2.wait_response(stream_id, Deadline::in(REQUEST_TIMEOUT));
    if (response || h2.bytes_received() == before) {
      return response;
    }
  }
}

// The stream's request was malformed: no reply, the stream reset with
// PROTOCOL_ERROR (1).
void expect_reset_as_malformed(Http2Connection& h2, std::int32_t stream_id) {
  auto response = h2.wait_response(stream_id, Deadline::in(REQUEST_TIMEOUT));
  ASSERT_FALSE(response.ok()) << "answered " << response->status;
  EXPECT_NE(response.error().text.find("error code 1"), std::string::npos) << response.error().text;
}

// A ping's reply, or when `reset` the stream reset as malformed.
void expect_pong_unless_reset(Http2Connection& h2, std::int32_t stream_id, bool reset) {
  if (reset) {
    expect_reset_as_malformed(h2, stream_id);
    return;
  }
  auto response = h2.wait_response(stream_id, Deadline::in(REQUEST_TIMEOUT));
  ASSERT_TRUE(response.ok()) << response.error().text;
  EXPECT_EQ(response->body, "pong");
}

// More bodies at once than a connection may hold (four): each waits for its
// window until one before it is used up, and every stream gets its reply.
TEST_P(Http2Test, ManyStartBodiesAtOnceAreAllAnswered) {
  struct Case {
    std::string_view name;
    int streams;
    std::size_t arg_size;
  } cases[] = {
      {"five bodies of 60,000 bytes", 5, 60000},
      {"twenty bodies of 65,000 bytes", 20, 65000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = Http2Connection::open();
    ASSERT_TRUE(connection.ok()) << connection.error().text;
    Http2Connection& h2 = **connection;
    const std::string body = start_body(MISSING_CORE, std::string(c.arg_size, 'x'));
    std::vector<std::int32_t> starts;
    for (int i = 0; i < c.streams; ++i) {
      auto start = h2.submit(post("/start", body));
      ASSERT_TRUE(start.ok()) << start.error().text;
      starts.push_back(*start);
    }
    for (std::int32_t start : starts) {
      auto response = wait_while_progressing(h2, start);
      ASSERT_TRUE(response.ok()) << response.error().text;
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, missing_core_reply());
    }
  }
}

// A host header beside :authority must name the same host; otherwise the
// request is malformed and its stream reset (PROTOCOL_ERROR), whichever of
// the two names the other host. The connection serves on.
TEST_P(Http2Test, AHostHeaderThatDisagreesWithTheAuthorityResetsTheStream) {
  struct Case {
    std::string_view name;
    std::string host;  // beside :authority 127.0.0.1:47890
    bool reset;
  } cases[] = {
      {"another host", "evil.example", true},
      {"another port", "127.0.0.1:8080", true},
      {"the same host", "127.0.0.1:47890", false},
      {"another allowed name for this machine", "localhost:47890", true},
  };
  auto connection = Http2Connection::open();
  ASSERT_TRUE(connection.ok()) << connection.error().text;
  Http2Connection& h2 = **connection;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request = get("/ping");
    request.headers.emplace_back("Host", c.host);
    auto stream = h2.submit(request);
    ASSERT_TRUE(stream.ok()) << stream.error().text;
    expect_pong_unless_reset(h2, *stream, c.reset);
  }
}

// A :path in none of HTTP's request-target forms is a malformed request: its
// stream is reset (PROTOCOL_ERROR) and the connection serves on.
TEST_P(Http2Test, APathInNoneOfHttpsFormsResetsTheStream) {
  struct Case {
    std::string_view name;
    std::string method;
    std::string path;
  } cases[] = {
      {"no leading slash", "GET", "ping"},
      {"a raw byte above 0x7F", "GET", "/p\xC3\xA9ng"},
      {"asterisk form for GET", "GET", "*"},
      {"a space inside", "GET", "/pi ng"},
      // A fragment is never sent: /ping#x must not reach a route.
      {"a fragment", "GET", "/ping#x"},
      {"an empty fragment", "GET", "/ping#"},
      {"a fragment of stop", "POST", "/stop#x"},
  };
  auto connection = Http2Connection::open();
  ASSERT_TRUE(connection.ok()) << connection.error().text;
  Http2Connection& h2 = **connection;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = h2.submit(request(std::string(c.method), std::string(c.path)));
    ASSERT_TRUE(stream.ok()) << stream.error().text;
    expect_reset_as_malformed(h2, *stream);
  }
  auto ping = h2.submit(get("/ping"));
  ASSERT_TRUE(ping.ok()) << ping.error().text;
  auto pong = h2.wait_response(*ping, Deadline::in(REQUEST_TIMEOUT));
  ASSERT_TRUE(pong.ok()) << pong.error().text;
  EXPECT_EQ(pong->body, "pong");
}

// A request that names no host at all, neither :authority nor host, is
// malformed for the HTTP/2 layer underneath (RFC 9113 8.3.1 asks a client to
// send :authority whenever it has one, and a request to this port always
// has): its stream is reset and the connection serves on. Either name alone
// is a request like any other.
TEST_P(Http2Test, ARequestNamingNoHostResetsTheStream) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool reset;
  } cases[] = {
      {"neither :authority nor host", {{":authority", ""}}, true},
      {"host only", {{":authority", ""}, {"host", "127.0.0.1:47890"}}, false},
      {":authority only", {}, false},
  };
  auto connection = Http2Connection::open();
  ASSERT_TRUE(connection.ok()) << connection.error().text;
  Http2Connection& h2 = **connection;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = h2.submit(request("GET", "/ping", std::nullopt, c.headers));
    ASSERT_TRUE(stream.ok()) << stream.error().text;
    expect_pong_unless_reset(h2, *stream, c.reset);
  }
}

INSTANTIATE_TEST_SUITE_P(Http2Only, Http2Test, ::testing::Values(Protocol::Http2),
                         protocol_param_name);

}  // namespace
}  // namespace orvane::e2e
