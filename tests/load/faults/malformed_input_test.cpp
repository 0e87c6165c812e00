// Hostile bytes on the control port: broken HTTP/1 heads and bodies, a broken
// HTTP/2 preface, bad frames, oversize and endless header blocks, streams over
// the limit, resets in a burst and connections reset as soon as they are made.
// Each connection is refused or closed; none reaches a route it should not,
// and the service goes on serving.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "clients/http1_client.h"
#include "clients/raw_connection.h"
#include "cores/core_scripts.h"
#include "h2/h2_conversation.h"
#include "h2/h2_frames.h"
#include "harness/load_test.h"
#include "service/process_table.h"
#include "test_text.h"

namespace orvane::load {
namespace {

using e2e::RawConnection;

constexpr Millis CASE_TIMEOUT{5000};

class MalformedInputTest : public LoadTest {
 protected:
  // A core runs throughout: a malformed `stop` that reached its route would end it.
  void SetUp() override {
    LoadTest::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    Response started =
        send(Protocol::Http1,
             e2e::post("/start", e2e::start_body(workspace().core_path(e2e::core::SLEEPER), "")));
    ASSERT_EQ(started.status, 200);
    ASSERT_EQ(started.body, "");
    auto cores = service().running_cores();
    ASSERT_EQ(cores.size(), 1u);
    core_ = cores.front();
    baseline_ = settled_figures(service_pid());
  }

  void expect_core_and_service_unharmed() {
    EXPECT_EQ(service().running_cores(), std::vector<pid_t>{core_});
    expect_serving();
  }

  pid_t core_ = 0;
  ProcessFigures baseline_;
};

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

TEST_F(MalformedInputTest, BrokenHttp1RequestsAreRefusedAndTheConnectionCloses) {
  const std::string host = "Host: 127.0.0.1:47890\r\n";
  struct Case {
    std::string_view name;
    std::string bytes;
    bool half_close = false;  // the client then shuts its sending side
  } cases[] = {
      {"HTTP/2 preface with a wrong ending", "PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n"},
      {"HTTP/2 preface cut short", "PRI * HTTP/2.0\r\n\r\nSM\r\n", true},
      {"binary noise", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\0\0\0", 14)},
      {"conflicting Content-Length",
       "POST /stop HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
      {"Content-Length and chunked",
       "POST /stop HTTP/1.1\r\n" + host +
           "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"line feeds without carriage returns", "POST /stop HTTP/1.1\n" + host + "\n"},
      {"NUL in a header value",
       "POST /stop HTTP/1.1\r\n" + host + std::string("X-A: a\0b\r\n\r\n", 12)},
      {"chunk size that overflows",
       "POST /start HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffffff\r\nx\r\n"},
      {"negative Content-Length", "POST /start HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n"},
      {"10,000 tiny header lines",
       "POST /stop HTTP/1.1\r\n" + host + repeat("a:b\r\n", 10000) + "\r\n"},
      {"request line of 1 MiB", "GET /" + std::string(1 << 20, 'p') + " HTTP/1.1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = RawConnection::open();
    ASSERT_TRUE(connection.ok()) << connection.error().text;
    // The service may close before it has read everything: a failed send is fine.
    (void)connection->send_all(c.bytes, Deadline::in(CASE_TIMEOUT));
    if (c.half_close) {
      ::shutdown(connection->fd(), SHUT_WR);
    }
    auto received = connection->read_until_close(Deadline::in(CASE_TIMEOUT));
    ASSERT_TRUE(received.ok()) << received.error().text;
    if (!received->empty()) {
      // Whatever came back is HTTP/1 and refuses the request.
      auto response = e2e::parse_http1_response(*received);
      ASSERT_TRUE(response.ok()) << response.error().text;
      EXPECT_GE(response->status, 400) << *received;
    }
    expect_core_and_service_unharmed();
  }
  expect_back_to(baseline_);
}

TEST_F(MalformedInputTest, ConnectionsResetAsSoonAsMadeHoldUpNoOtherClient) {
  // Clients that give up at once: each connection is reset (no linger time)
  // right after it is made, most of them before the service has taken it.
  constexpr int RESETS = 100;
  for (int i = 0; i < RESETS; ++i) {
    auto connection = RawConnection::open();
    ASSERT_TRUE(connection.ok()) << connection.error().text;
    const linger reset_on_close{1, 0};
    ::setsockopt(connection->fd(), SOL_SOCKET, SO_LINGER, &reset_on_close, sizeof reset_on_close);
    connection->close();
  }
  const auto began = std::chrono::steady_clock::now();
  const Response pong = send(Protocol::Http1, e2e::get("/ping"));
  const auto waited = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - began);
  EXPECT_EQ(pong.body, "pong");
  // Far more than a ping takes, far less than a pause for each reset would.
  EXPECT_LT(waited, Millis{5000}) << "the ping after the resets took " << waited.count() << " ms";
  report_figure("connections reset as soon as made", std::to_string(RESETS));
  report_figure("the ping after them (ms)", std::to_string(waited.count()));
  expect_core_and_service_unharmed();
}

struct Http2Case {
  std::string_view name;
  std::string bytes;
  // The GOAWAY's error code before the close; nothing for a close without one.
  std::optional<std::uint32_t> goaway;
};

std::vector<Http2Case> connection_errors() {
  h2::HeaderEncoder encoder;
  const std::string ping_block = encoder.encode(h2::request_fields("GET", "/ping"));
  const std::string continuation_flood = h2::continuation_flood(10000);
  const std::string rapid_reset = h2::rapid_reset_flood(5000);
  const std::string huge_field = h2::HeaderEncoder().encode(
      h2::request_fields("GET", "/ping", {{"x-huge", std::string(128 * 1024, 'h')}}));
  const std::string magic(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN);
  auto after_preface = [](std::string bytes) { return h2::preface() + bytes; };
  return {
      {"no SETTINGS after the preface",
       magic + h2::frame(h2::PING, h2::NONE, 0, std::string(8, 'p')), h2::PROTOCOL_ERROR},
      {"DATA on stream 0", after_preface(h2::frame(h2::DATA, h2::NONE, 0, "data")),
       h2::PROTOCOL_ERROR},
      {"SETTINGS of 5 bytes", after_preface(h2::frame(h2::SETTINGS, h2::NONE, 0, "12345")),
       h2::FRAME_SIZE_ERROR},
      {"frame over the maximum size",
       after_preface(h2::frame(h2::HEADERS, h2::END_HEADERS, 1, std::string(20000, '\0'))),
       h2::FRAME_SIZE_ERROR},
      {"header block HPACK cannot decode",
       after_preface(
           h2::frame(h2::HEADERS, h2::END_HEADERS | h2::END_STREAM, 1, std::string(16, '\xff'))),
       h2::COMPRESSION_ERROR},
      {"HEADERS on an even stream", after_preface(h2::headers(2, ping_block, true)),
       h2::PROTOCOL_ERROR},
      {"WINDOW_UPDATE of 0",
       after_preface(h2::frame(h2::WINDOW_UPDATE, h2::NONE, 0, std::string(4, '\0'))),
       h2::PROTOCOL_ERROR},
      {"CONTINUATION without HEADERS",
       after_preface(h2::frame(h2::CONTINUATION, h2::END_HEADERS, 1, ping_block)),
       h2::PROTOCOL_ERROR},
      {"CONTINUATION flood", after_preface(continuation_flood), std::nullopt},
      {"a header field of 128 KiB", after_preface(h2::header_frames(1, huge_field, true)),
       h2::COMPRESSION_ERROR},
      {"rapid reset", after_preface(rapid_reset), h2::INTERNAL_ERROR},
      // Stream 3 was skipped when 5 opened: it can never be opened again.
      {"HEADERS on a lower stream id than one opened",
       after_preface(h2::headers(5, ping_block, true) +
                     h2::headers(3, encoder.encode(h2::request_fields("GET", "/ping")), true)),
       h2::PROTOCOL_ERROR},
  };
}

TEST_F(MalformedInputTest, BrokenHttp2ConnectionsAreClosed) {
  for (const Http2Case& c : connection_errors()) {
    SCOPED_TRACE(c.name);
    auto conversation = h2::Conversation::open();
    ASSERT_TRUE(conversation.ok()) << conversation.error().text;
    (void)(*conversation)->send(c.bytes, Deadline::in(CASE_TIMEOUT));
    EXPECT_TRUE((*conversation)->read_until_closed(Deadline::in(CASE_TIMEOUT)))
        << "the connection is still open";
    // Every connection error is told in a GOAWAY first; nghttp2 drops a
    // CONTINUATION flood without one.
    auto code = (*conversation)->goaway();
    EXPECT_EQ(code, c.goaway);
    report_figure(std::string(c.name) + ": GOAWAY error code",
                  code ? std::to_string(*code) : "none, closed");
    expect_core_and_service_unharmed();
  }
  expect_back_to(baseline_);
}

TEST_F(MalformedInputTest, OversizeHeaderListsGet431AndTheConnectionServesOn) {
  // 20 fields of 1,000 bytes: over the 16 KiB header list that the service
  // announces, each field well under any per-field limit. The request is a
  // `stop`: had it reached its route, the core would be gone.
  h2::Fields fill;
  for (int i = 0; i < 20; ++i) {
    fill.emplace_back("x-fill-" + std::to_string(i), std::string(1000, 'f'));
  }
  auto conversation = h2::Conversation::open();
  ASSERT_TRUE(conversation.ok()) << conversation.error().text;
  h2::Conversation& h2c = **conversation;
  std::string bytes = h2::preface() + h2::settings_ack();
  bytes +=
      h2::header_frames(1, h2c.encoder().encode(h2::request_fields("POST", "/stop", fill)), true);
  bytes += h2::headers(3, h2c.encoder().encode(h2::request_fields("GET", "/ping")), true);
  ASSERT_TRUE(h2c.send(bytes, Deadline::in(CASE_TIMEOUT)));
  h2c.read_until([&] { return h2c.stream(1).ended && h2c.stream(3).ended; },
                 Deadline::in(CASE_TIMEOUT));

  EXPECT_EQ(h2c.stream(1).status, 431);
  EXPECT_EQ(h2c.stream(1).body, "");
  EXPECT_EQ(h2c.stream(3).status, 200);
  EXPECT_EQ(h2c.stream(3).body, "pong");
  EXPECT_FALSE(h2c.closed());
  expect_core_and_service_unharmed();
}

TEST_F(MalformedInputTest, StreamsOverTheLimitAreRefused) {
  constexpr std::uint32_t OPENED = 150;  // the limit is 100
  auto conversation = h2::Conversation::open();
  ASSERT_TRUE(conversation.ok()) << conversation.error().text;
  h2::Conversation& h2c = **conversation;
  // Starts whose bodies never come keep their streams open.
  std::string bytes = h2::preface();
  for (std::uint32_t i = 0; i < OPENED; ++i) {
    bytes +=
        h2::headers(1 + 2 * i, h2c.encoder().encode(h2::request_fields("POST", "/start")), false);
  }
  ASSERT_TRUE(h2c.send(bytes, Deadline::in(CASE_TIMEOUT)));
  auto refused = [&] {
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < OPENED; ++i) {
      const auto& stream = h2c.stream(1 + 2 * i);
      count += stream.reset.has_value() ? 1 : 0;
    }
    return count;
  };
  h2c.read_until([&] { return refused() >= OPENED - 100; }, Deadline::in(CASE_TIMEOUT));
  EXPECT_TRUE(h2c.closed() || refused() >= OPENED - 100)
      << refused() << " of " << OPENED << " streams refused";
  report_figure("streams opened at once", std::to_string(OPENED));
  report_figure("streams refused", std::to_string(refused()));
  expect_core_and_service_unharmed();
}

}  // namespace
}  // namespace orvane::load
