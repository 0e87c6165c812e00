// Requests that overlap: concurrent starts must leave exactly one core, and a
// start whose body is still on its way holds up nothing else, neither other
// connections nor (HTTP/2) other streams of its own connection.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "clients/http1_client.h"
#include "clients/http2_client.h"
#include "clients/raw_connection.h"
#include "cores/core_scripts.h"
#include "service/process_table.h"
#include "service/service_test.h"
#include "test_text.h"

namespace orvane::e2e {
namespace {

using ConcurrencyTest = ServiceTest;

void expect_pong_over(Protocol protocol) {
  SCOPED_TRACE(protocol_name(protocol));
  auto response = send_request(protocol, get("/ping"));
  ASSERT_TRUE(response.ok()) << response.error().text;
  EXPECT_EQ(response->body, "pong");
}

TEST_P(ConcurrencyTest, ConcurrentStartsLeaveExactlyOneCoreRunning) {
  constexpr int ROUNDS = 3;
  constexpr int CLIENTS = 8;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Result<Response>> replies(CLIENTS, Error{"not sent"});
    std::latch go(CLIENTS);
    std::vector<std::jthread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
      clients.emplace_back([&, i] {
        go.arrive_and_wait();
        replies[i] = send_request(
            protocol(), post("/start", start_body(workspace().core_path(core::SLEEPER), "")));
      });
    }
    clients.clear();  // joins
    for (const auto& reply : replies) {
      ASSERT_TRUE(reply.ok()) << reply.error().text;
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, "");
    }
    EXPECT_EQ(settled_cores(1).size(), 1u);
  }
  stop_core();
  EXPECT_TRUE(settled_cores(0).empty());
}

TEST_P(ConcurrencyTest, AStartWaitingForItsBodyHoldsUpNothingElse) {
  const std::string body = start_body(workspace().core_path(core::SLEEPER), "");
  const auto deadline = [] { return Deadline::in(REQUEST_TIMEOUT); };
  if (protocol() == Protocol::Http1) {
    auto held = RawConnection::open();
    ASSERT_TRUE(held.ok()) << held.error().text;
    std::string request = serialize_http1(post("/start", body));
    const size_t split = request.size() - body.size() / 2;
    ASSERT_TRUE(held->send_all(request.substr(0, split), deadline()));

    expect_pong_over(Protocol::Http1);
    expect_pong_over(Protocol::Http2);

    ASSERT_TRUE(held->send_all(request.substr(split), deadline()));
    Http1Reader reader(*held);
    auto response = reader.read_response(deadline());
    ASSERT_TRUE(response.ok()) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "");
  } else {
    auto connection = Http2Connection::open();
    ASSERT_TRUE(connection.ok()) << connection.error().text;
    Http2Connection& h2 = **connection;
    auto start = h2.submit(post("/start", body), /*hold_body=*/true);
    ASSERT_TRUE(start.ok()) << start.error().text;
    ASSERT_TRUE(h2.flush(deadline()));

    // Other streams of the same connection, and another connection.
    std::vector<std::int32_t> pings;
    for (int i = 0; i < 10; ++i) {
      auto ping = h2.submit(get("/ping"));
      ASSERT_TRUE(ping.ok()) << ping.error().text;
      pings.push_back(*ping);
    }
    for (std::int32_t ping : pings) {
      auto response = h2.wait_response(ping, deadline());
      ASSERT_TRUE(response.ok()) << response.error().text;
      EXPECT_EQ(response->body, "pong");
    }
    expect_pong_over(Protocol::Http1);

    ASSERT_TRUE(h2.release_body(*start));
    auto response = h2.wait_response(*start, deadline());
    ASSERT_TRUE(response.ok()) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "");
  }
  EXPECT_EQ(settled_cores(1).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(AllProtocols, ConcurrencyTest, ::testing::ValuesIn(ALL_PROTOCOLS),
                         protocol_param_name);

}  // namespace
}  // namespace orvane::e2e
