// Framing elements that never end, flooded over many HTTP/1 connections at
// once: a chunk extension, a chunk size of endless digits, a trailer field and
// a chunked body on a GET that the service skips after its reply. The parser
// needs each of them whole in the connection's read buffer, so a service that
// let the buffer grow held everything the clients sent until the head's
// deadline. Bounded, each connection gets its reply and is closed, and the
// service's memory stays within what the connections may hold by the written
// bound (HTTP1_HELD_BYTES) and some room.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bounds.h"
#include "clients/http1_client.h"
#include "clients/raw_connection.h"
#include "harness/load_test.h"

namespace orvane::load {
namespace {

using e2e::RawConnection;

constexpr Millis FLOOD_TIMEOUT{20000};
// What each connection sends of the endless element: far past the read buffer,
// within what a closing connection still reads and drops (LINGER_LIMIT), so a
// service that bounds it never resets the sender.
constexpr std::size_t FLOOD_BYTES = 768 * KIB;
constexpr std::size_t PIECE_BYTES = 64 * KIB;

using FramingFloodTest = LoadTest;

TEST_F(FramingFloodTest, EndlessFramingElementsOnManyConnectionsKeepMemoryBounded) {
  const int count = full_size() ? 800 : 200;
  const std::string chunked_start =
      "POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string too_long = "Request body read error: chunk line or trailer section too long";
  struct Case {
    std::string_view name;
    std::string opening;  // then FLOOD_BYTES of `fill`
    char fill;
    int status;
    std::string body;
  } cases[] = {
      {"chunk extension", chunked_start + "1;a", 'a', 400, too_long},
      {"chunk size", chunked_start, '0', 400, too_long},
      {"trailer field", chunked_start + "5\r\nhello\r\n0\r\nX-Trailer: ", 'a', 400, too_long},
      {"chunk extension of a body skipped after the reply",
       "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nTransfer-Encoding: chunked\r\n\r\n1;a", 'a',
       200, "pong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessFigures baseline = settled_figures(service_pid());
    MemorySampler sampler(service_pid());
    std::vector<RawConnection> connections;
    for (int i = 0; i < count; ++i) {
      auto connection = RawConnection::open();
      ASSERT_TRUE(connection) << connection.error().text;
      ASSERT_TRUE(connection->send_all(c.opening, Deadline::in(FLOOD_TIMEOUT)));
      connections.push_back(std::move(*connection));
    }
    // A piece on every connection in turn, so that all of them grow at once.
    const std::string piece(PIECE_BYTES, c.fill);
    for (std::size_t sent = 0; sent < FLOOD_BYTES; sent += PIECE_BYTES) {
      for (RawConnection& connection : connections) {
        // A connection the service has closed after its linger refuses the
        // rest; that is its right.
        (void)connection.send_all(piece, Deadline::in(FLOOD_TIMEOUT));
      }
    }
    // Then each connection's reply and close; the service may still be reading
    // what the kernel held of the flood, so the memory is sampled until all
    // connections are closed.
    int answered = 0;
    for (RawConnection& connection : connections) {
      ::shutdown(connection.fd(), SHUT_WR);
      auto received = connection.read_until_close(Deadline::in(FLOOD_TIMEOUT));
      if (!received) {
        continue;  // still open: unanswered
      }
      auto response = e2e::parse_http1_response(*received);
      if (response && response->status == c.status && response->body == c.body) {
        ++answered;
      }
    }
    sampler.stop();
    // Twice the written bound and some room (allocators keep some of what
    // they free); unbounded, each connection held all FLOOD_BYTES, in a
    // buffer grown to the next power of two.
    const std::uint64_t bound_kib = 2 * count * (HTTP1_HELD_BYTES / KIB) + 32 * 1024;
    const std::uint64_t growth =
        sampler.max_rss_kib() > baseline.rss_kib ? sampler.max_rss_kib() - baseline.rss_kib : 0;
    EXPECT_LT(growth, bound_kib) << "VmRSS grew by " << mib(growth);
    EXPECT_EQ(answered, count);
    connections.clear();
    expect_back_to(baseline);
    expect_serving();
    report_figure(std::string(c.name) + ": largest VmRSS growth", mib(growth));
  }
  report_figure("connections flooding each element at once",
                std::to_string(count) + " x " + std::to_string(FLOOD_BYTES / KIB) + " KiB");
}

}  // namespace
}  // namespace orvane::load
