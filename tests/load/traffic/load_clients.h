// The clients of the connection load tests: what a held, trickled or
// body-holding connection sends, and the checks of the replies they read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clients/http1_client.h"
#include "clients/http2_client.h"
#include "clients/raw_connection.h"
#include "harness/load_test.h"
#include "service/service_test.h"
#include "test_text.h"

namespace orvane::load {

// How long one reply may take under the load.
inline constexpr Millis REPLY_TIMEOUT{10000};

// The held connections, by kind.
struct Held {
  std::vector<e2e::RawConnection> silent;                    // connected, nothing sent yet
  std::vector<e2e::RawConnection> http1;                     // one ping answered, kept alive
  std::vector<std::unique_ptr<e2e::Http2Connection>> http2;  // one ping answered
};

// A reply that must be "pong" with status 200.
Result<void> expect_pong(const Result<Response>& reply);

// One ping on a connection that is already open, and its answer checked.
Result<void> ping_http1(e2e::RawConnection& connection);
Result<void> ping_http2(e2e::Http2Connection& connection);

// Reads HTTP/2 frames until stream 1 ends; its DATA must be "pong".
Result<void> read_http2_pong(e2e::RawConnection& connection);

// A request that tricklers send one byte at a time: HTTP/1 for half of them,
// an HTTP/2 preface and request for the other half.
struct Trickled {
  std::string http1_head = e2e::serialize_http1(
      Request{"GET", "/ping", {{"User-Agent", "a load test that sends one byte at a time"}}, {}});
  std::string http2_bytes;
  const std::string& bytes_of(int trickler) const {
    return trickler % 2 == 0 ? http1_head : http2_bytes;
  }
};

// A start body just under 64 KiB, all but its last bytes sent and held back:
// the service must keep what arrived until the rest comes.
struct HeldBody {
  static constexpr std::uint32_t STREAMS = 99;  // the limit of 100, less one for a ping behind them
  std::string body = e2e::start_body(e2e::MISSING_CORE, std::string(64900, 'x'));
  std::size_t held_part = body.size() - 100;
  std::string http1_request = e2e::serialize_http1(e2e::post("/start", body));
  std::size_t http1_held = http1_request.size() - (body.size() - held_part);
  std::string reply = e2e::missing_core_reply();
};

}  // namespace orvane::load
