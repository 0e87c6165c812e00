// Thousands of idle clients: each connection answered once and left open
// (keep-alive over HTTP/1.1, a session with no stream open over HTTP/2).
// What the service's resident memory grows by per connection stays within
// what bounds.h allows an idle connection, and every one of them is still
// served when its client speaks again. An HTTP/2 session gives nghttp2's
// state up once quiet for HTTP2_HIBERNATE_DELAY, and the heap is trimmed a
// moment later: its figure is awaited, within a deadline well past both.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bounds.h"
#include "harness/load_test.h"
#include "traffic/load_clients.h"

namespace orvane::load {
namespace {

class IdleConnectionsTest : public LoadTest {
 protected:
  // Opens `count` connections of one kind, each answered once.
  void hold(Protocol protocol, int count, Held& held) {
    for (int i = 0; i < count; ++i) {
      if (protocol == Protocol::Http2) {
        auto connection = e2e::Http2Connection::open();
        ASSERT_TRUE(connection.ok()) << "connection " << i << ": " << connection.error().text;
        ASSERT_TRUE(ping_http2(**connection)) << "connection " << i;
        held.http2.push_back(std::move(*connection));
        continue;
      }
      auto connection = e2e::RawConnection::open();
      ASSERT_TRUE(connection.ok()) << "connection " << i << ": " << connection.error().text;
      ASSERT_TRUE(ping_http1(*connection)) << "connection " << i;
      held.http1.push_back(std::move(*connection));
    }
  }

  // A second ping on every held connection: what an idle one gave back is
  // taken again when its client sends.
  int ping_again(Held& held) {
    int failed = 0;
    for (auto& connection : held.http1) {
      failed += ping_http1(connection) ? 0 : 1;
    }
    for (auto& connection : held.http2) {
      failed += ping_http2(*connection) ? 0 : 1;
    }
    return failed;
  }
};

TEST_F(IdleConnectionsTest, AnIdleConnectionCostsNoMoreThanItsBound) {
  struct Case {
    const char* name;
    Protocol protocol;
    std::size_t bound;
  };
  const Case cases[] = {
      {"HTTP/1.1 keep-alive", Protocol::Http1, HTTP1_IDLE_CONNECTION_BYTES},
      {"HTTP/2 session", Protocol::Http2, HTTP2_IDLE_CONNECTION_BYTES},
  };
  const int count = full_size() ? 3000 : 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessFigures baseline = settled_figures(service_pid());
    Held held;
    ASSERT_NO_FATAL_FAILURE(hold(c.protocol, count, held));
    ProcessFigures holding = settled_figures(service_pid());
    const auto per_connection_of = [&](const ProcessFigures& figures) -> std::uint64_t {
      const std::uint64_t growth_kib =
          figures.rss_kib > baseline.rss_kib ? figures.rss_kib - baseline.rss_kib : 0;
      return growth_kib * 1024 / count;
    };
    // AddressSanitizer's redzones and quarantine, and Wine's own records of
    // each socket (descriptors_counted()), are not the service's.
    const bool bounded = !UNDER_ADDRESS_SANITIZER && descriptors_counted();
    if (bounded) {
      e2e::wait_until(e2e::Deadline::in(HTTP2_HIBERNATE_DELAY + std::chrono::seconds(10)), [&] {
        holding = read_process_figures(service_pid());
        return per_connection_of(holding) <= c.bound;
      });
    }
    const std::uint64_t growth_kib =
        holding.rss_kib > baseline.rss_kib ? holding.rss_kib - baseline.rss_kib : 0;
    const std::uint64_t per_connection = per_connection_of(holding);
    if (bounded) {
      EXPECT_LE(per_connection, c.bound)
          << "VmRSS grew by " << mib(growth_kib) << " for " << count << " idle connections";
    }
    EXPECT_EQ(ping_again(held), 0);
    report_figure(std::string("bytes of VmRSS per idle connection, ") + c.name,
                  std::to_string(per_connection) + " (" + std::to_string(count) + " held)");
    held = Held{};
    expect_back_to(baseline);
  }
}

}  // namespace
}  // namespace orvane::load
