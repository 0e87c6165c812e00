// What only HTTP/1 has: requests the server must refuse before routing (a
// second Host among them), pipelining and keep-alive, HTTP/1.0, absolute-form
// targets and the host they name, chunked bodies and Expect: 100-continue.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "clients/http1_client.h"
#include "clients/raw_connection.h"
#include "cores/core_scripts.h"
#include "service/service_test.h"
#include "test_text.h"

namespace orvane::e2e {
namespace {

using Http1Test = ServiceTest;

// A connection and the reader of its responses.
struct Exchange {
  explicit Exchange(RawConnection raw) : connection(std::move(raw)), reader(connection) {}
  RawConnection connection;
  Http1Reader reader;
};

// Opens a connection and sends `bytes`; the failure is the test's.
std::unique_ptr<Exchange> open_and_send(std::string_view bytes) {
  auto connection = RawConnection::open();
  if (!connection) {
    ADD_FAILURE() << connection.error().text;
    return nullptr;
  }
  auto exchange = std::make_unique<Exchange>(std::move(*connection));
  if (auto sent = exchange->connection.send_all(bytes, Deadline::in(REQUEST_TIMEOUT)); !sent) {
    ADD_FAILURE() << sent.error().text;
    return nullptr;
  }
  return exchange;
}

// The next response on the exchange, or nullopt with the failure recorded.
std::optional<Response> next_response(Exchange& exchange) {
  auto response = exchange.reader.read_response(Deadline::in(REQUEST_TIMEOUT));
  if (!response) {
    ADD_FAILURE() << response.error().text;
    return std::nullopt;
  }
  return *response;
}

// Sends `bytes` on a new connection and parses what the server sent before
// it closed the connection, or nullopt with the failure recorded.
std::optional<Response> response_before_close(std::string_view bytes) {
  auto exchange = open_and_send(bytes);
  if (exchange == nullptr) {
    return std::nullopt;
  }
  auto received = exchange->connection.read_until_close(Deadline::in(REQUEST_TIMEOUT));
  if (!received) {
    ADD_FAILURE() << received.error().text;
    return std::nullopt;
  }
  auto response = parse_http1_response(*received);
  if (!response) {
    ADD_FAILURE() << response.error().text;
    return std::nullopt;
  }
  return *response;
}

std::string chunked(std::string_view body, size_t chunk_size) {
  std::string out;
  char size_line[32];
  for (size_t at = 0; at < body.size(); at += chunk_size) {
    auto piece = body.substr(at, chunk_size);
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    out += size_line;
    out += piece;
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST_P(Http1Test, UnparseableRequestsGetAnEmptyErrorAndTheConnectionCloses) {
  std::string big_headers = "POST /stop HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n";
  for (int i = 0; i < 20; ++i) {
    big_headers += "X-Fill-" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
  }
  big_headers += "\r\n";
  struct Case {
    std::string_view name;
    std::string bytes;
    int status;
  } cases[] = {
      {"bad character in method", "GE(T /stop HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n", 400},
      {"bad version", "POST /stop HTTX/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n", 400},
      {"header without colon", "POST /stop HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nNoColon\r\n\r\n",
       400},
      {"space in header name", "POST /stop HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
      {"bad Content-Length", "POST /stop HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
      {"not HTTP at all", "\x01\x02\x03 nonsense\r\n\r\n", 400},
      {"two Host fields", "POST /stop HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n",
       400},
      {"two Host fields of one value",
       "POST /stop HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n", 400},
      // Neither origin, absolute, authority (CONNECT) nor asterisk (OPTIONS) form.
      {"target without a leading slash", "GET ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n", 400},
      {"asterisk target of a GET", "GET * HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n", 400},
      {"raw byte above 0x7F in the target",
       "GET /p\xc3\xa9ng HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n", 400},
      // A fragment is never sent; one naming a route must not reach it.
      {"fragment after the path", "GET /ping#x HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n", 400},
      {"fragment holding the path", "GET http://127.0.0.1#/ping HTTP/1.1\r\n\r\n", 400},
      {"fragment of a stop", "POST http://127.0.0.1:47890#/stop HTTP/1.1\r\n\r\n", 400},
      {"absolute-form target of another scheme",
       "GET ftp://127.0.0.1:47890/ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n", 400},
      {"absolute-form target claiming TLS",
       "POST https://127.0.0.1:47890/stop HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n", 400},
      // One empty line before a request line is ignored, not two.
      {"two empty lines before the request line",
       "\r\n\r\nPOST /stop HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n", 400},
      {"HTTP/2.0 in a request line", "POST /stop HTTP/2.0\r\nHost: 127.0.0.1:47890\r\n\r\n", 400},
      {"HTTP/1.10 in a request line", "POST /stop HTTP/1.10\r\nHost: 127.0.0.1:47890\r\n\r\n", 400},
      {"request target over 8 KiB",
       "POST /stop?" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n", 414},
      {"request head over 16 KiB", big_headers, 431},
      {"one header over 16 KiB",
       "POST /stop HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nX-Big: " + std::string(20000, 'b') +
           "\r\n\r\n",
       431},
  };
  // A core runs throughout: none of the requests may reach `stop`.
  ASSERT_EQ(start_core(core::SLEEPER), "");
  const pid_t core = only_running_core();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = response_before_close(c.bytes);
    if (!response) {
      continue;
    }
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, "");
    EXPECT_EQ(response->count("date"), 1u);
  }
  EXPECT_EQ(service().running_cores(), std::vector<pid_t>{core});
}

TEST_P(Http1Test, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  auto exchange = open_and_send(serialize_http1(get("/ping")) +
                                serialize_http1(post("/start", start_body(MISSING_CORE, ""))) +
                                serialize_http1(get("/logs")));
  ASSERT_NE(exchange, nullptr);
  struct Want {
    int status;
    std::string body;
  } wants[] = {{200, "pong"}, {200, missing_core_reply()}, {200, ""}};
  for (const Want& want : wants) {
    auto response = next_response(*exchange);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, want.status);
    EXPECT_EQ(response->body, want.body);
  }
  // Still open: keep-alive.
  ASSERT_TRUE(
      exchange->connection.send_all(serialize_http1(get("/ping")), Deadline::in(REQUEST_TIMEOUT)));
  auto again = next_response(*exchange);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "pong");
}

// A client's stray CRLF after a body (RFC 9112 2.2) costs it none of the
// requests it pipelined behind it.
TEST_P(Http1Test, AnEmptyLineAfterABodyLosesNoPipelinedRequest) {
  auto exchange =
      open_and_send(serialize_http1(post("/start", start_body(MISSING_CORE, ""))) + "\r\n" +
                    serialize_http1(get("/ping")) + "\r\n" + serialize_http1(get("/logs")));
  ASSERT_NE(exchange, nullptr);
  for (const std::string& want : {missing_core_reply(), std::string("pong"), std::string()}) {
    auto response = next_response(*exchange);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, want);
  }
}

// A later minor version of HTTP/1 is answered in the server's own, 1.1.
TEST_P(Http1Test, ALaterMinorVersionIsAnsweredAsHttp11) {
  auto exchange = open_and_send("GET /ping HTTP/1.2\r\nConnection: close\r\n\r\n");
  ASSERT_NE(exchange, nullptr);
  auto received = exchange->connection.read_until_close(Deadline::in(REQUEST_TIMEOUT));
  ASSERT_TRUE(received) << received.error().text;
  EXPECT_TRUE(received->starts_with("HTTP/1.1 200 ")) << *received;
  EXPECT_TRUE(received->ends_with("\r\n\r\npong")) << *received;
}

TEST_P(Http1Test, OtherRequestFormsReachTheRoutes) {
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string body;
  } cases[] = {
      {"HTTP/1.0", "GET /ping HTTP/1.0\r\n\r\n", "pong"},
      {"absolute-form target",
       "GET http://127.0.0.1:47890/ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n", "pong"},
      {"absolute-form target naming localhost",
       "GET http://localhost:47890/ping HTTP/1.1\r\nHost: localhost\r\n\r\n", "pong"},
      // The target's authority is the host that counts, not the Host header.
      {"absolute-form target naming another host",
       "GET http://evil.example/ping HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "Request host is not allowed"},
      {"HTTP/1.1 without Host", "GET /ping HTTP/1.1\r\n\r\n", "pong"},
      {"absolute-form target, scheme in capitals",
       "GET HTTP://127.0.0.1:47890/ping HTTP/1.1\r\n\r\n", "pong"},
      // RFC 9112 2.2: a server should ignore one empty line before a request.
      {"an empty line before the request line",
       "\r\nGET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n", "pong"},
      // RFC 9110 2.5: a later minor version is answered as the highest known.
      {"HTTP/1.2", "GET /ping HTTP/1.2\r\nHost: 127.0.0.1:47890\r\n\r\n", "pong"},
      {"HTTP/1.9 after an empty line", "\r\nGET /ping HTTP/1.9\r\n\r\n", "pong"},
      {"chunked start body",
       "POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nTransfer-Encoding: chunked\r\nConnection: "
       "close\r\n\r\n" +
           chunked(start_body(MISSING_CORE, ""), 7),
       missing_core_reply()},
      {"chunked start body over 64 KiB",
       "POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nTransfer-Encoding: chunked\r\nConnection: "
       "close\r\n\r\n" +
           chunked(start_body(MISSING_CORE, "") + std::string(70000, ' '), 4096),
       "Request body is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exchange = open_and_send(c.bytes);
    ASSERT_NE(exchange, nullptr);
    if (auto response = next_response(*exchange)) {
      EXPECT_EQ(response->body, c.body);
    }
  }
}

// A framing element the parser needs whole (a chunk line with its extensions,
// the trailer section) must fit in the connection's read buffer. One that never
// ends gets a 400 and a close rather than a buffer that grows for as long as the
// client sends; a body skipped after its reply (a GET's) ends the connection
// the same way, the reply already sent. A chunk line that fills the buffer
// exactly is still read. The endless runs are far past the buffer but within
// what a closing connection still reads, so the reply is not lost to a reset.
TEST_P(Http1Test, FramingElementsThatNeverEndGetAnErrorAndTheConnectionCloses) {
  const std::string chunked_start =
      "POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nTransfer-Encoding: chunked\r\nConnection: "
      "close\r\n\r\n";
  const std::string endless(256 * 1024, 'a');
  const std::string too_long = "Request body read error: chunk line or trailer section too long";
  // The body in one chunk whose line (size, extension and CRLF) takes
  // `line_bytes` of the 16 KiB buffer.
  const std::string body = start_body(MISSING_CORE, "");
  const auto one_chunk = [&](std::size_t line_bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx;", body.size());
    const std::string line = size + std::string(line_bytes - std::strlen(size) - 2, 'a') + "\r\n";
    return chunked_start + line + body + "\r\n0\r\n\r\n";
  };
  struct Case {
    std::string_view name;
    std::string bytes;
    int status;
    std::string body;
  } cases[] = {
      {"chunk line that fills the buffer", one_chunk(16 * 1024), 200, missing_core_reply()},
      {"chunk line a byte over the buffer", one_chunk(16 * 1024 + 1), 400, too_long},
      {"chunk extension", chunked_start + "1;a" + endless, 400, too_long},
      {"chunk size", chunked_start + std::string(endless.size(), '0'), 400, too_long},
      {"trailer field", chunked_start + "5\r\nhello\r\n0\r\nX-Trailer: " + endless, 400, too_long},
      {"chunk extension of a body skipped after the reply",
       "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nTransfer-Encoding: chunked\r\n\r\n1;a" +
           endless,
       200, "pong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = response_before_close(c.bytes);
    if (!response) {
      continue;
    }
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
  }
}

// The server decodes one transfer coding, chunked, once and last; a request
// with any other list has no length it can trust (RFC 9112 6.3) and gets the
// empty 400 and a closed connection, so that none of its bytes is read as a
// next request. Each request is followed by a ping that must not be answered.
TEST_P(Http1Test, TransferCodingsOtherThanChunkedAreRefused) {
  struct Case {
    std::string_view name;
    std::string fields;  // Transfer-Encoding and Content-Length lines
    bool refused;
  } cases[] = {
      {"chunked", "Transfer-Encoding: chunked\r\n", false},
      {"chunked, any case", "Transfer-Encoding: ChUnKeD\r\n", false},
      {"chunked amid empty list members", "Transfer-Encoding: , chunked ,\r\n", false},
      {"unknown coding", "Transfer-Encoding: frobnicate\r\n", true},
      {"unknown coding with Content-Length",
       "Transfer-Encoding: frobnicate\r\nContent-Length: 5\r\n", true},
      {"Content-Length, then an unknown coding",
       "Content-Length: 5\r\nTransfer-Encoding: frobnicate\r\n", true},
      {"known coding not decoded", "Transfer-Encoding: gzip\r\n", true},
      {"known coding, then chunked", "Transfer-Encoding: gzip, chunked\r\n", true},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", true},
      {"chunked not last, with Content-Length",
       "Transfer-Encoding: chunked, identity\r\nContent-Length: 5\r\n", true},
      {"chunked twice in one field", "Transfer-Encoding: chunked, chunked\r\n", true},
      {"chunked in two fields", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
       true},
      {"another coding, then chunked in a second field",
       "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", true},
      {"chunked, then another coding in a second field",
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", true},
      {"chunked with Content-Length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", true},
      {"empty field", "Transfer-Encoding: \r\n", true},
  };
  const std::string body = chunked(start_body(MISSING_CORE, ""), 16);
  const std::string ping = serialize_http1(get("/ping"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exchange =
        open_and_send("POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nConnection: close\r\n" +
                      c.fields + "\r\n" + body + ping);
    ASSERT_NE(exchange, nullptr);
    auto received = exchange->connection.read_until_close(Deadline::in(REQUEST_TIMEOUT));
    ASSERT_TRUE(received) << received.error().text;
    auto response = parse_http1_response(*received);
    ASSERT_TRUE(response) << response.error().text;
    if (c.refused) {
      EXPECT_EQ(response->status, 400);
      EXPECT_EQ(response->body, "");
      EXPECT_EQ(response->count("date"), 1u);
    } else {
      EXPECT_EQ(response->body, missing_core_reply());
    }
    EXPECT_EQ(received->find("pong"), std::string::npos) << "a body was read as a request";
  }
}

// HTTP/1.0 has no transfer codings. A message that names one has framing the
// server cannot trust (RFC 9112 6.1): it is answered, and the connection then
// closes, whatever keep-alive asked, so no byte after it is read as a request.
TEST_P(Http1Test, AnHttp10MessageWithTransferEncodingClosesTheConnection) {
  struct Case {
    std::string_view name;
    std::string head;
    std::string body;  // with the head
    std::string want;
  } cases[] = {
      {"start with a chunked body",
       "POST /start HTTP/1.0\r\nConnection: keep-alive\r\nContent-Type: "
       "application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunked(start_body(MISSING_CORE, ""), 16), missing_core_reply()},
      {"ping with a body nobody reads",
       "GET /ping HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunked("abc", 2), "pong"},
  };
  const std::string ping = "GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exchange = open_and_send(c.head + c.body + ping);
    ASSERT_NE(exchange, nullptr);
    auto received = exchange->connection.read_until_close(Deadline::in(REQUEST_TIMEOUT));
    ASSERT_TRUE(received) << received.error().text;
    auto response = parse_http1_response(*received);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body, c.want);
    EXPECT_EQ(response->count("connection"), 0u) << "HTTP/1.0's default, close, is not said";
    EXPECT_EQ(received->find("pong", received->find("\r\n\r\n") + 4 + c.want.size()),
              std::string::npos)
        << "a request after it was answered";
  }
}

// An HTTP/1.0 client knows no 1xx reply (RFC 9110 15.2): its
// Expect: 100-continue is ignored, and the final reply is the only one.
TEST_P(Http1Test, AnHttp10ClientGetsNoContinue) {
  const std::string body = start_body(MISSING_CORE, "");
  auto exchange = open_and_send(
      "POST /start HTTP/1.0\r\nContent-Type: application/json\r\nExpect: "
      "100-continue\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_NE(exchange, nullptr);
  auto received = exchange->connection.read_until_close(Deadline::in(REQUEST_TIMEOUT));
  ASSERT_TRUE(received) << received.error().text;
  auto response = parse_http1_response(*received);
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, missing_core_reply());
}

TEST_P(Http1Test, ContinueIsSentOnlyOnceStartWillReadTheBody) {
  struct Case {
    std::string_view name, target, content_type;
    int first_status;
  } cases[] = {
      {"start with JSON", "/start", "application/json", 100},
      {"start with another content type", "/start", "text/plain", 415},
      {"no route", "/ping", "application/json", 405},
  };
  const std::string body = start_body(workspace().core_path(core::SLEEPER), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request head = post(std::string(c.target), std::nullopt,
                        {{"Content-Type", std::string(c.content_type)},
                         {"Content-Length", std::to_string(body.size())},
                         {"Expect", "100-continue"}});
    auto exchange = open_and_send(serialize_http1(head));
    ASSERT_NE(exchange, nullptr);
    auto first = next_response(*exchange);
    if (!first) {
      continue;
    }
    EXPECT_EQ(first->status, c.first_status);
    if (first->status != 100) {
      continue;
    }
    ASSERT_TRUE(exchange->connection.send_all(body, Deadline::in(REQUEST_TIMEOUT)));
    if (auto final_response = next_response(*exchange)) {
      EXPECT_EQ(final_response->status, 200);
      EXPECT_EQ(final_response->body, "");
      EXPECT_EQ(settled_cores(1).size(), 1u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Http1Only, Http1Test, ::testing::Values(Protocol::Http1),
                         protocol_param_name);

}  // namespace
}  // namespace orvane::e2e
