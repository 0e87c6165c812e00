// Clients that ask and then never read: the service has 30 s to hand over a
// reply (HTTP/2: any of its bytes while a reply waits), then it drops the
// connection and frees what it held (its descriptor, its reply, the render of
// the log). Both protocols at once, so the test waits out the deadline once.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>

#include "clients/http1_client.h"
#include "clients/raw_connection.h"
#include "cores/core_scripts.h"
#include "h2/h2_conversation.h"
#include "h2/h2_frames.h"
#include "harness/load_test.h"
#include "test_text.h"

namespace orvane::load {
namespace {

using e2e::RawConnection;
using WriteDeadlineTest = LoadTest;
using Clock = std::chrono::steady_clock;

constexpr auto WRITE_DEADLINE = std::chrono::seconds(30);
// Pipelined HTTP/1 `logs` requests: far more than the socket buffers of both
// sides take, so a write of the service stalls.
constexpr int PIPELINED = 10;

TEST_F(WriteDeadlineTest, ClientsThatNeverReadAreDroppedAfterTheDeadline) {
  ASSERT_EQ(send(Protocol::Http1,
                 e2e::post("/start", e2e::start_body(core_path(e2e::core::LONG_LINE), "6600000")))
                .body,
            "");
  ASSERT_TRUE(
      e2e::wait_until(Deadline::in(Millis{20000}), [&] { return logs().size() > 6'000'000; }));
  // The log's size first: the connection that asked for it must be gone from
  // the service before the baseline is counted, which on a busy machine takes
  // a moment after the reply.
  const std::size_t log_size = logs().size();
  const ProcessFigures baseline = settled_figures(service_pid());

  // HTTP/1: a receive buffer as small as the system allows, and nothing read.
  auto http1 = RawConnection::open();
  ASSERT_TRUE(http1.ok()) << http1.error().text;
  const int small = 4096;
  ::setsockopt(http1->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string requests;
  for (int i = 0; i < PIPELINED; ++i) {
    requests += e2e::serialize_http1(e2e::get("/logs"));
  }
  // HTTP/2: the stream's window is never opened, so the reply stops after its
  // first 64 KiB and the service has nothing it may send.
  auto http2 = h2::Conversation::open();
  ASSERT_TRUE(http2.ok()) << http2.error().text;
  h2::Conversation& h2c = **http2;
  const auto asked = Clock::now();
  ASSERT_TRUE(http1->send_all(requests, Deadline::in(Millis{5000})));
  ASSERT_TRUE(
      h2c.send(h2::preface() +
                   h2::headers(1, h2c.encoder().encode(h2::request_fields("GET", "/logs")), true),
               Deadline::in(Millis{5000})));
  ASSERT_TRUE(
      h2c.read_until([&] { return h2c.stream(1).status != 0; }, Deadline::in(Millis{5000})));
  const ProcessFigures holding = read_process_figures(service_pid());
  if (descriptors_counted()) {
    EXPECT_EQ(holding.descriptors, baseline.descriptors + 2) << "both connections are held";
  }

  // The HTTP/2 connection is closed by the service; the HTTP/1 one shows its
  // end on the service's side (what the client's system does with a
  // connection whose peer closed with replies unsent is its own affair).
  EXPECT_TRUE(h2c.read_until_closed(Deadline::in(WRITE_DEADLINE + Millis{15000})));
  const auto http2_dropped = Clock::now() - asked;
  const ProcessFigures after =
      wait_for_counts(service_pid(), baseline.descriptors, baseline.threads, Millis{15000});
  const auto http1_dropped = Clock::now() - asked;
  EXPECT_EQ(after.threads, baseline.threads);
  if (descriptors_counted()) {
    EXPECT_EQ(after.descriptors, baseline.descriptors) << "a dropped connection is still held";
  }
  // Dropped by the deadline, not by anything sooner.
  EXPECT_GE(http2_dropped, WRITE_DEADLINE - std::chrono::seconds(1));
  EXPECT_LT(h2c.stream(1).body.size(), log_size);

  // Others were served throughout, and are now.
  expect_serving();
  auto ms = [](Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  report_figure("HTTP/2 reader dropped after (ms)", ms(http2_dropped));
  report_figure("HTTP/1 reader gone from the service after (ms, at most)", ms(http1_dropped));
  report_figure("VmRSS while they held their replies", mib(holding.rss_kib));
  report_figure("VmRSS after", mib(after.rss_kib));
}

}  // namespace
}  // namespace orvane::load
