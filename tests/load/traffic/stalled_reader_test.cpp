// Clients that ask for the log and never read the reply, while a core keeps the
// log full of 64 KiB lines and changing: without a bound each such request
// would pin a copy of the whole log (6.4 MB) in the service. The service's
// memory stays within the render budget, and it keeps serving others.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "clients/http1_client.h"
#include "clients/raw_connection.h"
#include "control/session/render_holds.h"
#include "cores/core_scripts.h"
#include "h2/h2_conversation.h"
#include "h2/h2_frames.h"
#include "harness/load_test.h"
#include "test_text.h"

namespace orvane::load {
namespace {

using e2e::RawConnection;
using StalledReaderTest = LoadTest;

// The log itself, the render budget, and what every connection and stream
// holds besides (buffers, nghttp2's state); far below one copy per request.
constexpr std::uint64_t RSS_GROWTH_BOUND_KIB =
    (CORE_LOG_RENDER_BUDGET + 64 * 1024 * 1024) / 1024;

// A client that reads nothing: its receive buffer is made as small as the
// system allows, so the reply stays on the service's side.
Result<RawConnection> open_stalled() {
  auto connection = RawConnection::open();
  if (connection) {
    const int size = 4096;
    ::setsockopt(connection->fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  return connection;
}

TEST_F(StalledReaderTest, LogRepliesNobodyReadsKeepMemoryBounded) {
  const int http1_clients = full_size() ? 800 : 150;
  const int http2_clients = full_size() ? 40 : 10;
  const int streams_per_client = 50;

  const ProcessFigures baseline = settled_figures(service_pid());
  Response started =
      send(Protocol::Http1, e2e::post("/start", e2e::start_body(e2e::core::WIDE_LINES, "")));
  ASSERT_EQ(started.status, 200);
  ASSERT_EQ(started.body, "");

  ASSERT_TRUE(
      e2e::wait_until(Deadline::in(Millis{20000}), [&] { return logs().size() > 6'000'000; }));
  // Each client's send has its own deadline: on a busy machine filling the log
  // may take most of 20 s, and must not leave the clients none.
  constexpr Millis SEND_TIMEOUT{20000};
  MemorySampler sampler(service_pid());
  std::vector<RawConnection> stalled;
  const std::string http1_request =
      e2e::serialize_http1(Request{"GET", "/logs", {{"Host", "127.0.0.1"}}, {}});
  for (int i = 0; i < http1_clients; ++i) {
    auto connection = open_stalled();
    ASSERT_TRUE(connection.ok()) << connection.error().text;
    ASSERT_TRUE(connection->send_all(http1_request, Deadline::in(SEND_TIMEOUT)).ok());
    stalled.push_back(std::move(*connection));
  }
  for (int i = 0; i < http2_clients; ++i) {
    auto connection = open_stalled();
    ASSERT_TRUE(connection.ok()) << connection.error().text;
    h2::HeaderEncoder encoder;
    std::string bytes = h2::preface();
    for (int s = 0; s < streams_per_client; ++s) {
      bytes += h2::headers(2 * s + 1, encoder.encode(h2::request_fields("GET", "/logs")), true);
    }
    ASSERT_TRUE(connection->send_all(bytes, Deadline::in(SEND_TIMEOUT)).ok());
    stalled.push_back(std::move(*connection));
  }
  // Others are still served meanwhile.
  expect_serving();
  Response logs_reply = send(Protocol::Http2, e2e::get("/logs"));
  EXPECT_EQ(logs_reply.status, 200);
  EXPECT_GT(logs_reply.body.size(), 6'000'000u);
  sampler.stop();

  const std::uint64_t growth = sampler.max_rss_kib() - baseline.rss_kib;
  report_figure("clients that never read a log reply",
                std::to_string(http1_clients) + " HTTP/1.1, " + std::to_string(http2_clients) +
                    " HTTP/2 with " + std::to_string(streams_per_client) + " streams each");
  report_figure("log size while they asked (bytes)", std::to_string(logs_reply.body.size()));
  report_figure("largest VmRSS sampled", mib(sampler.max_rss_kib()));
  EXPECT_LT(growth, RSS_GROWTH_BOUND_KIB) << "grew by " << mib(growth);

  stalled.clear();
  Response stopped = send(Protocol::Http1, e2e::post("/stop", ""));
  EXPECT_EQ(stopped.status, 200);
  expect_serving();
}

// Past the render budget the service ends the connections that hold the
// oldest renders, instead of handing out a render that lacks the newest lines:
// every reply stays current. Each stalled client asks for the log after it
// has changed, so each holds a render of its own (5.6 to 6.5 MB, as short
// lines replace long ones; fourteen pass 64 MiB by some 20 MB).
TEST_F(StalledReaderTest, LogRepliesStayCurrentPastTheRenderBudget) {
  constexpr int STALLED = 14;
  constexpr std::size_t FULL_LOG = 6'000'000;
  const Deadline deadline = Deadline::in(Millis{60000});
  auto change_log = [&](const std::string& mark) {
    Response started =
        send(Protocol::Http1,
             e2e::post("/start", e2e::start_body(core_path(e2e::core::EMIT), mark + "\\n")));
    ASSERT_EQ(started.body, "");
    std::string seen;
    ASSERT_TRUE(e2e::wait_until(Deadline::in(Millis{10000}),
                                [&] {
                                  seen = logs();
                                  return seen.ends_with(mark + "\n");
                                }))
        << "the log never showed " << mark << "; it ends with \""
        << seen.substr(seen.size() - std::min<std::size_t>(seen.size(), 40)) << "\"";
  };
  ASSERT_EQ(send(Protocol::Http1,
                 e2e::post("/start", e2e::start_body(core_path(e2e::core::LONG_LINE), "6600000")))
                .body,
            "");
  ASSERT_TRUE(e2e::wait_until(deadline, [&] { return logs().size() > FULL_LOG; }));

  // HTTP/2 clients that never open their window: each reply waits after its
  // first 64 KiB, whatever the socket buffers would take.
  std::vector<std::unique_ptr<h2::Conversation>> stalled;
  for (int i = 0; i < STALLED; ++i) {
    change_log("change-" + std::to_string(i));
    auto conversation = h2::Conversation::open();
    ASSERT_TRUE(conversation.ok()) << conversation.error().text;
    h2::Conversation& h2c = **conversation;
    ASSERT_TRUE(
        h2c.send(h2::preface() +
                     h2::headers(1, h2c.encoder().encode(h2::request_fields("GET", "/logs")), true),
                 deadline));
    ASSERT_TRUE(h2c.read_until([&] { return h2c.stream(1).status != 0; }, deadline));
    stalled.push_back(std::move(*conversation));
  }

  // A request after them all gets the log as it is now.
  change_log("final-change");

  // The holders of the oldest renders were ended; the newest still wait.
  EXPECT_TRUE(stalled.front()->read_until_closed(Deadline::in(Millis{10000})))
      << "the oldest holder is still connected";
  EXPECT_FALSE(stalled.back()->read_until_closed(Deadline::in(Millis{500})))
      << "the newest holder was ended";
  int ended = 0;
  for (auto& conversation : stalled) {
    ended += conversation->closed() ? 1 : 0;
  }
  report_figure("stalled log readers, each holding a render of its own", std::to_string(STALLED));
  report_figure("of them ended by the service (at least)", std::to_string(ended));
  stalled.clear();
  expect_serving();
}

}  // namespace
}  // namespace orvane::load
