// A thousand connections held open at once (silent ones, HTTP/1.1 keep-alive
// and HTTP/2) and two hundred that send their request a byte at a time: a
// `ping` on a fresh connection still answers within a second throughout, and
// every held or trickled connection still gets its reply at the end. And
// connections that hold start bodies nearly whole: what the service keeps of
// them stays bounded per connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "h2_conversation.h"
#include "h2_frames.h"
#include "http1_client.h"
#include "http2_client.h"
#include "load_test.h"
#include "raw_connection.h"
#include "service_test.h"
#include "test_text.h"

namespace orvane::load {
namespace {

using e2e::RawConnection;

// Interactive clients expect a ping to answer at once; under this load it
// must still answer within a second.
constexpr Millis PING_BOUND{1000};
constexpr Millis PROBE_PAUSE{20};
constexpr Millis TRICKLE_PAUSE{40};
constexpr Millis REPLY_TIMEOUT{10000};

// Pings on fresh connections, alternating the protocols, until stopped.
class PingProbe {
 public:
  PingProbe() {
    thread_ = std::thread([this] {
      for (int i = 0; !stop_; ++i) {
        const Protocol protocol = i % 2 == 0 ? Protocol::Http1 : Protocol::Http2;
        const auto began = std::chrono::steady_clock::now();
        auto reply = e2e::send_request(protocol, e2e::get("/ping"), Deadline::in(REPLY_TIMEOUT));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count();
        {
          std::lock_guard guard(lock_);
          if (!reply || reply->body != "pong") {
            failures_.push_back(reply ? "status " + std::to_string(reply->status)
                                      : reply.error().text);
          } else {
            latencies_ms_.push_back(ms);
          }
        }
        std::this_thread::sleep_for(PROBE_PAUSE);
      }
    });
  }
  ~PingProbe() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  // After stop().
  std::vector<double> sorted_latencies() {
    std::sort(latencies_ms_.begin(), latencies_ms_.end());
    return latencies_ms_;
  }
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<double> latencies_ms_;
  std::vector<std::string> failures_;
  std::thread thread_;
};

// The held connections, by kind.
struct Held {
  std::vector<RawConnection> silent;                         // connected, nothing sent yet
  std::vector<RawConnection> http1;                          // one ping answered, kept alive
  std::vector<std::unique_ptr<e2e::Http2Connection>> http2;  // one ping answered
};

Result<void> expect_pong(const Result<Response>& reply) {
  if (!reply) {
    return reply.error();
  }
  if (reply->status != 200 || reply->body != "pong") {
    return Error{"status " + std::to_string(reply->status) + ", body \"" + reply->body + "\""};
  }
  return {};
}

Result<void> ping_http1(RawConnection& connection) {
  auto deadline = Deadline::in(REPLY_TIMEOUT);
  if (auto sent = connection.send_all(e2e::serialize_http1(e2e::get("/ping")), deadline); !sent) {
    return sent;
  }
  e2e::Http1Reader reader(connection);
  return expect_pong(reader.read_response(deadline));
}

Result<void> ping_http2(e2e::Http2Connection& connection) {
  auto stream = connection.submit(e2e::get("/ping"));
  if (!stream) {
    return stream.error();
  }
  return expect_pong(connection.wait_response(*stream, Deadline::in(REPLY_TIMEOUT)));
}

// Reads HTTP/2 frames until stream 1 ends; its DATA must be "pong".
Result<void> read_http2_pong(RawConnection& connection) {
  auto deadline = Deadline::in(REPLY_TIMEOUT);
  std::string received;
  std::string body;
  for (;;) {
    auto chunk = connection.read_some(deadline);
    if (!chunk) {
      return chunk.error();
    }
    if (chunk->empty()) {
      return Error{"closed before the reply"};
    }
    received += *chunk;
    std::size_t used = 0;
    for (const h2::Frame& frame : h2::parse_frames(received)) {
      used += 9 + frame.payload.size();
      if (frame.stream_id == 1 && frame.type == h2::DATA) {
        body += frame.payload;
        if ((frame.flags & h2::END_STREAM) != 0) {
          return body == "pong" ? Result<void>{} : Error{"body \"" + body + "\""};
        }
      }
      if (frame.stream_id == 1 && frame.type == h2::RST_STREAM) {
        return Error{"stream reset"};
      }
    }
    received.erase(0, used);
  }
}

class ConnectionLoadTest : public LoadTest {
 protected:
  void count(const Result<void>& outcome, std::string_view what) {
    if (outcome) {
      ++answered_;
    } else if (++failed_ <= 5) {
      ADD_FAILURE() << what << ": " << outcome.error().text;
    }
  }
  int answered_ = 0;
  int failed_ = 0;
};

TEST_F(ConnectionLoadTest, PingAnswersWithinASecondWhileConnectionsAreHeldAndTrickled) {
  const int held_count = full_size() ? 4000 : 1000;
  const int trickler_count = full_size() ? 800 : 200;
  PingProbe probe;
  MemorySampler sampler(service_pid());
  const auto began = std::chrono::steady_clock::now();

  // Held connections: a third of each kind.
  Held held;
  for (int i = 0; i < held_count; ++i) {
    if (i % 3 == 2) {
      auto connection = e2e::Http2Connection::open();
      ASSERT_TRUE(connection.ok()) << "connection " << i << ": " << connection.error().text;
      count(ping_http2(**connection), "HTTP/2 connection");
      held.http2.push_back(std::move(*connection));
      continue;
    }
    auto connection = RawConnection::open();
    ASSERT_TRUE(connection.ok()) << "connection " << i << ": " << connection.error().text;
    if (i % 3 == 1) {
      count(ping_http1(*connection), "HTTP/1 connection");
      held.http1.push_back(std::move(*connection));
    } else {
      held.silent.push_back(std::move(*connection));
    }
  }

  // Tricklers: half send an HTTP/1 request, half an HTTP/2 preface and request,
  // one byte to each connection in turn.
  const std::string http1_head = e2e::serialize_http1(
      Request{"GET", "/ping", {{"User-Agent", "a load test that sends one byte at a time"}}, {}});
  h2::HeaderEncoder encoder;
  const std::string http2_bytes =
      h2::preface() + h2::headers(1, encoder.encode(h2::request_fields("GET", "/ping")), true);
  // They connect in groups smaller than the listen backlog (128), each group
  // followed by a ping, which is answered only once the service has taken
  // every connection made before it. A larger burst would overflow the
  // backlog, and the kernel would then make some client, perhaps the probe,
  // send its SYN again a second later: a matter of the backlog, not of how
  // the service serves what it holds.
  constexpr int TRICKLER_GROUP = 64;
  std::vector<RawConnection> tricklers;
  for (int i = 0; i < trickler_count; ++i) {
    auto connection = RawConnection::open();
    ASSERT_TRUE(connection.ok()) << "trickler " << i << ": " << connection.error().text;
    tricklers.push_back(std::move(*connection));
    if (i % TRICKLER_GROUP == TRICKLER_GROUP - 1) {
      ASSERT_EQ(send(Protocol::Http1, e2e::get("/ping")).body, "pong");
    }
  }
  const std::size_t longest = std::max(http1_head.size(), http2_bytes.size());
  int peak_descriptors = 0;
  for (std::size_t at = 0; at < longest; ++at) {
    for (int i = 0; i < trickler_count; ++i) {
      const std::string& bytes = i % 2 == 0 ? http1_head : http2_bytes;
      if (at < bytes.size()) {
        ASSERT_TRUE(tricklers[i].send_all(bytes.substr(at, 1), Deadline::in(REPLY_TIMEOUT)));
      }
    }
    peak_descriptors = std::max(peak_descriptors, read_process_figures(service_pid()).descriptors);
    std::this_thread::sleep_for(TRICKLE_PAUSE);
  }
  for (int i = 0; i < trickler_count; ++i) {
    if (i % 2 == 0) {
      e2e::Http1Reader reader(tricklers[i]);
      count(expect_pong(reader.read_response(Deadline::in(REPLY_TIMEOUT))), "HTTP/1 trickler");
    } else {
      count(read_http2_pong(tricklers[i]), "HTTP/2 trickler");
    }
  }

  // Every held connection is still served.
  for (RawConnection& connection : held.silent) {
    count(ping_http1(connection), "silent connection");
  }
  for (RawConnection& connection : held.http1) {
    count(ping_http1(connection), "HTTP/1 connection, second ping");
  }
  for (auto& connection : held.http2) {
    count(ping_http2(*connection), "HTTP/2 connection, second ping");
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  probe.stop();
  sampler.stop();

  EXPECT_EQ(failed_, 0);
  std::vector<double> latencies = probe.sorted_latencies();
  ASSERT_FALSE(latencies.empty());
  EXPECT_TRUE(probe.failures().empty())
      << probe.failures().size() << " pings failed, the first: " << probe.failures().front();
  EXPECT_LT(latencies.back(), static_cast<double>(PING_BOUND.count()))
      << "the slowest ping took " << latencies.back() << " ms";

  report_figure("connections held at once", std::to_string(held_count) + " (" +
                                                std::to_string(held.silent.size()) + " silent, " +
                                                std::to_string(held.http1.size()) + " HTTP/1.1, " +
                                                std::to_string(held.http2.size()) + " HTTP/2)");
  report_figure("connections trickling a request a byte at a time",
                std::to_string(trickler_count) + " (" + std::to_string(http1_head.size()) +
                    " bytes HTTP/1.1, " + std::to_string(http2_bytes.size()) +
                    " bytes HTTP/2, one byte every " + std::to_string(TRICKLE_PAUSE.count()) +
                    " ms)");
  report_figure("replies on held and trickled connections", std::to_string(answered_));
  report_figure("pings on fresh connections", std::to_string(latencies.size()));
  report_figure("ping latency p50 (ms)", std::to_string(latencies[latencies.size() / 2]));
  report_figure("ping latency p99 (ms)", std::to_string(latencies[latencies.size() * 99 / 100]));
  report_figure("ping latency max (ms)", std::to_string(latencies.back()));
  if (descriptors_counted()) {
    report_figure("service descriptors at the peak", std::to_string(peak_descriptors));
  }
  report_figure("largest VmRSS sampled", mib(sampler.max_rss_kib()));
  report_figure("seconds under load", std::to_string(seconds));
}

TEST_F(ConnectionLoadTest, BodiesHeldOnManyConnectionsKeepMemoryBounded) {
  const int http1_count = full_size() ? 1200 : 300;
  const int http2_count = full_size() ? 200 : 50;
  constexpr std::uint32_t STREAMS = 99;  // the limit of 100, less one for a ping behind them
  // A start body just under 64 KiB, all but its last bytes sent and held back:
  // the service must keep what arrived until the rest comes.
  const std::string body = e2e::start_body(e2e::MISSING_CORE, std::string(64900, 'x'));
  const std::string missing_core_reply = e2e::missing_core_reply();
  const std::size_t held_part = body.size() - 100;
  const ProcessFigures baseline = settled_figures(service_pid());
  MemorySampler sampler(service_pid());

  std::vector<RawConnection> http1;
  const std::string http1_request = e2e::serialize_http1(e2e::post("/start", body));
  const std::size_t http1_held = http1_request.size() - (body.size() - held_part);
  for (int i = 0; i < http1_count; ++i) {
    auto connection = RawConnection::open();
    ASSERT_TRUE(connection.ok()) << connection.error().text;
    ASSERT_TRUE(connection->send_all(std::string_view(http1_request).substr(0, http1_held),
                                     Deadline::in(REPLY_TIMEOUT)));
    http1.push_back(std::move(*connection));
  }
  // HTTP/2: every stream of every connection at once, each body sent as far
  // as the service's flow control lets it, up to `limit` bytes. The service
  // opens the windows of a few bodies at a time; the others wait for theirs.
  // Returns whether anything was sent.
  std::vector<std::unique_ptr<h2::Conversation>> http2;
  std::vector<std::vector<std::size_t>> sent(http2_count, std::vector<std::size_t>(STREAMS, 0));
  auto send_bodies = [&](int c, std::size_t limit) {
    h2::Conversation& h2c = *http2[c];
    bool any = false;
    for (std::uint32_t s = 0; s < STREAMS; ++s) {
      const std::uint32_t id = 1 + 2 * s;
      const std::int64_t window = h2c.send_window(id);
      const std::size_t piece = std::min<std::size_t>(limit - sent[c][s], window > 0 ? window : 0);
      if (piece == 0) {
        continue;
      }
      const bool last = sent[c][s] + piece == body.size();
      EXPECT_TRUE(h2c.send_data(id, std::string_view(body).substr(sent[c][s], piece), last,
                                Deadline::in(REPLY_TIMEOUT)));
      sent[c][s] += piece;
      any = true;
    }
    return any;
  };
  // A ping behind everything sent on a connection: once it is answered, the
  // service has read all before it and what it sent before is here.
  std::uint32_t next_ping = 1 + 2 * STREAMS;
  auto ping_behind = [&](h2::Conversation& h2c) {
    const std::uint32_t ping = next_ping;
    ASSERT_TRUE(
        h2c.send(h2::headers(ping, h2c.encoder().encode(h2::request_fields("GET", "/ping")), true),
                 Deadline::in(REPLY_TIMEOUT)));
    ASSERT_TRUE(
        h2c.read_until([&] { return h2c.stream(ping).ended; }, Deadline::in(REPLY_TIMEOUT)));
    EXPECT_EQ(h2c.stream(ping).body, "pong");
  };
  for (int i = 0; i < http2_count; ++i) {
    auto conversation = h2::Conversation::open();
    ASSERT_TRUE(conversation.ok()) << conversation.error().text;
    h2::Conversation& h2c = **conversation;
    std::string bytes = h2::preface() + h2::settings_ack();
    for (std::uint32_t s = 0; s < STREAMS; ++s) {
      bytes +=
          h2::headers(1 + 2 * s, h2c.encoder().encode(h2::request_fields("POST", "/start")), false);
    }
    ASSERT_TRUE(h2c.send(bytes, Deadline::in(REPLY_TIMEOUT)));
    http2.push_back(std::move(*conversation));
    ping_behind(h2c);  // the service's SETTINGS and first windows are here
    EXPECT_TRUE(send_bodies(i, held_part));
  }
  next_ping += 2;
  for (auto& conversation : http2) {
    ping_behind(*conversation);  // every body sent so far is held
  }
  const ProcessFigures holding = read_process_figures(service_pid());

  // The rest of every body, as the windows open again: every start then runs,
  // none is refused.
  int refused = 0;
  for (int c = 0; c < http2_count; ++c) {
    h2::Conversation& h2c = *http2[c];
    auto can_send = [&] {
      for (std::uint32_t s = 0; s < STREAMS; ++s) {
        if (sent[c][s] < body.size() && h2c.send_window(1 + 2 * s) > 0) {
          return true;
        }
      }
      return false;
    };
    auto all_ended = [&] {
      for (std::uint32_t s = 0; s < STREAMS; ++s) {
        if (!h2c.stream(1 + 2 * s).ended) {
          return false;
        }
      }
      return true;
    };
    const Deadline deadline = Deadline::in(REPLY_TIMEOUT);
    while (!all_ended()) {
      if (!send_bodies(c, body.size()) &&
          !h2c.read_until([&] { return can_send() || all_ended(); }, deadline)) {
        break;
      }
    }
    for (std::uint32_t s = 0; s < STREAMS; ++s) {
      const std::uint32_t id = 1 + 2 * s;
      const h2::StreamOutcome& stream = h2c.stream(id);
      refused += stream.reset ? 1 : 0;
      count(stream.body == missing_core_reply
                ? Result<void>{}
                : Error{"stream " + std::to_string(id) + ": status " +
                        std::to_string(stream.status) + ", body \"" + stream.body + "\"" +
                        (stream.reset ? ", reset " + std::to_string(*stream.reset) : "")},
            "HTTP/2 start");
    }
  }
  EXPECT_EQ(refused, 0);
  for (RawConnection& connection : http1) {
    ASSERT_TRUE(connection.send_all(std::string_view(http1_request).substr(http1_held),
                                    Deadline::in(REPLY_TIMEOUT)));
    e2e::Http1Reader reader(connection);
    auto reply = reader.read_response(Deadline::in(REPLY_TIMEOUT));
    count(reply && reply->body == missing_core_reply
              ? Result<void>{}
              : Error{reply ? reply->body : reply.error().text},
          "HTTP/1 start");
  }
  sampler.stop();
  EXPECT_EQ(failed_, 0);

  // What the service may keep of an unfinished body: one of 64 KiB per HTTP/1
  // connection, and on an HTTP/2 connection what its flow-control window
  // lets through (four bodies and the protocol's first 64 KiB). Three times
  // that and some room is the bound (allocators, and AddressSanitizer's, keep
  // some of what they free); kept whole, the HTTP/2 bodies alone would be
  // 100 x 64 KiB per connection, 20 times their share.
  const std::uint64_t share_kib = http1_count * 64 + http2_count * 320;
  const std::uint64_t bound_kib = 3 * share_kib + 32 * 1024;
  const std::uint64_t growth =
      holding.rss_kib > baseline.rss_kib ? holding.rss_kib - baseline.rss_kib : 0;
  EXPECT_LT(growth, bound_kib) << "VmRSS grew by " << mib(growth);
  http1.clear();
  http2.clear();
  const ProcessFigures after =
      wait_for_counts(service_pid(), baseline.descriptors, baseline.threads);
  EXPECT_EQ(after.threads, baseline.threads);
  if (descriptors_counted()) {
    EXPECT_EQ(after.descriptors, baseline.descriptors);
  }

  report_figure("connections holding a start body",
                std::to_string(http1_count) + " HTTP/1.1, " + std::to_string(http2_count) +
                    " HTTP/2 with " + std::to_string(STREAMS) + " streams each");
  report_figure("body bytes sent and held back per request",
                std::to_string(held_part) + " of " + std::to_string(body.size()));
  report_figure("HTTP/2 streams refused", std::to_string(refused));
  report_figure("starts answered once their bodies were complete", std::to_string(answered_));
  report_figure("VmRSS while holding", mib(holding.rss_kib));
  report_figure("largest VmRSS sampled", mib(sampler.max_rss_kib()));
}

}  // namespace
}  // namespace orvane::load
