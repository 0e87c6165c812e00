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

#include "clients/http1_client.h"
#include "clients/http2_client.h"
#include "clients/raw_connection.h"
#include "h2/h2_conversation.h"
#include "h2/h2_frames.h"
#include "harness/load_test.h"
#include "harness/ping_probe.h"
#include "service/service_test.h"
#include "test_text.h"
#include "traffic/load_clients.h"

namespace orvane::load {
namespace {

using e2e::RawConnection;

// Interactive clients expect a ping to answer at once; under this load it
// must still answer within a second.
constexpr Millis PING_BOUND{1000};
constexpr Millis TRICKLE_PAUSE{40};

class ConnectionLoadTest : public LoadTest {
 protected:
  void count(const Result<void>& outcome, std::string_view what) {
    if (outcome) {
      ++answered_;
    } else if (++failed_ <= 5) {
      ADD_FAILURE() << what << ": " << outcome.error().text;
    }
  }

  // Opens `total` connections, a third of each kind, each answered once but
  // the silent ones.
  void hold_connections(int total, Held& held) {
    for (int i = 0; i < total; ++i) {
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
  }

  // The tricklers connect in groups smaller than the listen backlog (128), each
  // group followed by a ping, which is answered only once the service has taken
  // every connection made before it. A larger burst would overflow the backlog,
  // and the kernel would then make some client, perhaps the probe, send its SYN
  // again a second later: a matter of the backlog, not of how the service
  // serves what it holds.
  void connect_tricklers(int total, std::vector<RawConnection>& tricklers) {
    constexpr int TRICKLER_GROUP = 64;
    for (int i = 0; i < total; ++i) {
      auto connection = RawConnection::open();
      ASSERT_TRUE(connection.ok()) << "trickler " << i << ": " << connection.error().text;
      tricklers.push_back(std::move(*connection));
      if (i % TRICKLER_GROUP == TRICKLER_GROUP - 1) {
        ASSERT_EQ(send(Protocol::Http1, e2e::get("/ping")).body, "pong");
      }
    }
  }

  // One byte to each trickler in turn, until every request is whole; notes the
  // most descriptors the service held meanwhile.
  void trickle(std::vector<RawConnection>& tricklers, const Trickled& request,
               int& peak_descriptors) {
    const std::size_t longest = std::max(request.http1_head.size(), request.http2_bytes.size());
    for (std::size_t at = 0; at < longest; ++at) {
      for (std::size_t i = 0; i < tricklers.size(); ++i) {
        const std::string& bytes = request.bytes_of(static_cast<int>(i));
        if (at < bytes.size()) {
          ASSERT_TRUE(tricklers[i].send_all(bytes.substr(at, 1), Deadline::in(REPLY_TIMEOUT)));
        }
      }
      peak_descriptors =
          std::max(peak_descriptors, read_process_figures(service_pid()).descriptors);
      std::this_thread::sleep_for(TRICKLE_PAUSE);
    }
  }

  void read_trickled_replies(std::vector<RawConnection>& tricklers) {
    for (std::size_t i = 0; i < tricklers.size(); ++i) {
      if (i % 2 == 0) {
        e2e::Http1Reader reader(tricklers[i]);
        count(expect_pong(reader.read_response(Deadline::in(REPLY_TIMEOUT))), "HTTP/1 trickler");
      } else {
        count(read_http2_pong(tricklers[i]), "HTTP/2 trickler");
      }
    }
  }

  // Every held connection is still served.
  void ping_held(Held& held) {
    for (RawConnection& connection : held.silent) {
      count(ping_http1(connection), "silent connection");
    }
    for (RawConnection& connection : held.http1) {
      count(ping_http1(connection), "HTTP/1 connection, second ping");
    }
    for (auto& connection : held.http2) {
      count(ping_http2(*connection), "HTTP/2 connection, second ping");
    }
  }

  void hold_http1_bodies(int total, std::vector<RawConnection>& http1) {
    for (int i = 0; i < total; ++i) {
      auto connection = RawConnection::open();
      ASSERT_TRUE(connection.ok()) << connection.error().text;
      ASSERT_TRUE(
          connection->send_all(std::string_view(held_.http1_request).substr(0, held_.http1_held),
                               Deadline::in(REPLY_TIMEOUT)));
      http1.push_back(std::move(*connection));
    }
  }

  // One HTTP/2 connection whose streams each carry a start body, and how much
  // of each body has been sent.
  struct Http2Bodies {
    std::unique_ptr<h2::Conversation> conversation;
    std::vector<std::size_t> sent = std::vector<std::size_t>(HeldBody::STREAMS, 0);
  };

  // Sends every body of the connection as far as the service's flow control
  // lets it, up to `limit` bytes each. The service opens the windows of a few
  // bodies at a time; the others wait for theirs. Returns whether anything
  // was sent.
  bool send_http2_bodies(Http2Bodies& bodies, std::size_t limit) {
    h2::Conversation& h2c = *bodies.conversation;
    bool any = false;
    for (std::uint32_t s = 0; s < HeldBody::STREAMS; ++s) {
      const std::uint32_t id = 1 + 2 * s;
      const std::int64_t window = h2c.send_window(id);
      const std::size_t piece =
          std::min<std::size_t>(limit - bodies.sent[s], window > 0 ? window : 0);
      if (piece == 0) {
        continue;
      }
      const bool last = bodies.sent[s] + piece == held_.body.size();
      EXPECT_TRUE(h2c.send_data(id, std::string_view(held_.body).substr(bodies.sent[s], piece),
                                last, Deadline::in(REPLY_TIMEOUT)));
      bodies.sent[s] += piece;
      any = true;
    }
    return any;
  }

  // A ping behind everything sent on a connection: once it is answered, the
  // service has read all before it and what it sent before is here.
  void ping_behind(h2::Conversation& h2c, std::uint32_t ping) {
    ASSERT_TRUE(
        h2c.send(h2::headers(ping, h2c.encoder().encode(h2::request_fields("GET", "/ping")), true),
                 Deadline::in(REPLY_TIMEOUT)));
    ASSERT_TRUE(
        h2c.read_until([&] { return h2c.stream(ping).ended; }, Deadline::in(REPLY_TIMEOUT)));
    EXPECT_EQ(h2c.stream(ping).body, "pong");
  }

  // HTTP/2: every stream of every connection at once, each body sent as far as
  // the windows allow up to its held part. When this returns, every body sent
  // so far is held by the service.
  void hold_http2_bodies(int total, std::vector<Http2Bodies>& http2) {
    constexpr std::uint32_t FIRST_PING = 1 + 2 * HeldBody::STREAMS;
    for (int i = 0; i < total; ++i) {
      auto conversation = h2::Conversation::open();
      ASSERT_TRUE(conversation.ok()) << conversation.error().text;
      h2::Conversation& h2c = **conversation;
      std::string bytes = h2::preface() + h2::settings_ack();
      for (std::uint32_t s = 0; s < HeldBody::STREAMS; ++s) {
        bytes += h2::headers(1 + 2 * s, h2c.encoder().encode(h2::request_fields("POST", "/start")),
                             false);
      }
      ASSERT_TRUE(h2c.send(bytes, Deadline::in(REPLY_TIMEOUT)));
      http2.push_back(Http2Bodies{std::move(*conversation)});
      ASSERT_NO_FATAL_FAILURE(ping_behind(h2c, FIRST_PING));  // our SETTINGS and first windows
      EXPECT_TRUE(send_http2_bodies(http2.back(), held_.held_part));
    }
    for (Http2Bodies& bodies : http2) {
      ASSERT_NO_FATAL_FAILURE(ping_behind(*bodies.conversation, FIRST_PING + 2));
    }
  }

  // The rest of every body, as the windows open again: every start then runs,
  // none is refused.
  void finish_http2_bodies(std::vector<Http2Bodies>& http2, int& refused) {
    for (Http2Bodies& bodies : http2) {
      h2::Conversation& h2c = *bodies.conversation;
      auto can_send = [&] {
        for (std::uint32_t s = 0; s < HeldBody::STREAMS; ++s) {
          if (bodies.sent[s] < held_.body.size() && h2c.send_window(1 + 2 * s) > 0) {
            return true;
          }
        }
        return false;
      };
      auto all_ended = [&] {
        for (std::uint32_t s = 0; s < HeldBody::STREAMS; ++s) {
          if (!h2c.stream(1 + 2 * s).ended) {
            return false;
          }
        }
        return true;
      };
      const Deadline deadline = Deadline::in(REPLY_TIMEOUT);
      while (!all_ended()) {
        if (!send_http2_bodies(bodies, held_.body.size()) &&
            !h2c.read_until([&] { return can_send() || all_ended(); }, deadline)) {
          break;
        }
      }
      for (std::uint32_t s = 0; s < HeldBody::STREAMS; ++s) {
        const std::uint32_t id = 1 + 2 * s;
        const h2::StreamOutcome& stream = h2c.stream(id);
        refused += stream.reset ? 1 : 0;
        count(stream.body == held_.reply
                  ? Result<void>{}
                  : Error{"stream " + std::to_string(id) + ": status " +
                          std::to_string(stream.status) + ", body \"" + stream.body + "\"" +
                          (stream.reset ? ", reset " + std::to_string(*stream.reset) : "")},
              "HTTP/2 start");
      }
    }
  }

  void finish_http1_bodies(std::vector<RawConnection>& http1) {
    for (RawConnection& connection : http1) {
      ASSERT_TRUE(
          connection.send_all(std::string_view(held_.http1_request).substr(held_.http1_held),
                              Deadline::in(REPLY_TIMEOUT)));
      e2e::Http1Reader reader(connection);
      auto reply = reader.read_response(Deadline::in(REPLY_TIMEOUT));
      count(reply && reply->body == held_.reply ? Result<void>{}
                                                : Error{reply ? reply->body : reply.error().text},
            "HTTP/1 start");
    }
  }

  const HeldBody held_{};
  int answered_ = 0;
  int failed_ = 0;
};

TEST_F(ConnectionLoadTest, PingAnswersWithinASecondWhileConnectionsAreHeldAndTrickled) {
  const int held_count = full_size() ? 4000 : 1000;
  const int trickler_count = full_size() ? 800 : 200;
  PingProbe probe;
  MemorySampler sampler(service_pid());
  const auto began = std::chrono::steady_clock::now();

  Held held;
  ASSERT_NO_FATAL_FAILURE(hold_connections(held_count, held));
  Trickled request;
  h2::HeaderEncoder encoder;
  request.http2_bytes =
      h2::preface() + h2::headers(1, encoder.encode(h2::request_fields("GET", "/ping")), true);
  std::vector<RawConnection> tricklers;
  ASSERT_NO_FATAL_FAILURE(connect_tricklers(trickler_count, tricklers));
  int peak_descriptors = 0;
  ASSERT_NO_FATAL_FAILURE(trickle(tricklers, request, peak_descriptors));
  read_trickled_replies(tricklers);
  ping_held(held);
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
                std::to_string(trickler_count) + " (" + std::to_string(request.http1_head.size()) +
                    " bytes HTTP/1.1, " + std::to_string(request.http2_bytes.size()) +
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
  const ProcessFigures baseline = settled_figures(service_pid());
  MemorySampler sampler(service_pid());

  std::vector<RawConnection> http1;
  ASSERT_NO_FATAL_FAILURE(hold_http1_bodies(http1_count, http1));
  std::vector<Http2Bodies> http2;
  ASSERT_NO_FATAL_FAILURE(hold_http2_bodies(http2_count, http2));
  const ProcessFigures holding = read_process_figures(service_pid());
  // The HTTP/1 bodies first: the service closes a connection whose request
  // has not come whole within 30 s, and finishing the HTTP/2 bodies first,
  // paced four at a time, took past that on a loaded machine.
  ASSERT_NO_FATAL_FAILURE(finish_http1_bodies(http1));
  int refused = 0;
  ASSERT_NO_FATAL_FAILURE(finish_http2_bodies(http2, refused));
  EXPECT_EQ(refused, 0);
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
  expect_back_to(baseline);

  report_figure("connections holding a start body",
                std::to_string(http1_count) + " HTTP/1.1, " + std::to_string(http2_count) +
                    " HTTP/2 with " + std::to_string(HeldBody::STREAMS) + " streams each");
  report_figure("body bytes sent and held back per request",
                std::to_string(held_.held_part) + " of " + std::to_string(held_.body.size()));
  report_figure("HTTP/2 streams refused", std::to_string(refused));
  report_figure("starts answered once their bodies were complete", std::to_string(answered_));
  report_figure("VmRSS while holding", mib(holding.rss_kib));
  report_figure("largest VmRSS sampled", mib(sampler.max_rss_kib()));
}

}  // namespace
}  // namespace orvane::load
