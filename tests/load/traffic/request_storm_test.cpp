// 32 clients, half over HTTP/1.1 keep-alive and half over HTTP/2 (several
// streams at a time), send a shuffled mix of ping, logs, start, refused start
// and stop, and some starts that they cut off in the middle of the body. Every
// reply must be one the API allows, none may be lost, and afterwards at most
// one core runs, the recorded one, and nothing of the others is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "clients/http1_client.h"
#include "clients/http2_client.h"
#include "clients/raw_connection.h"
#include "cores/core_scripts.h"
#include "h2/h2_conversation.h"
#include "h2/h2_frames.h"
#include "harness/load_test.h"
#include "service/process_table.h"
#include "service/service_test.h"
#include "service/target.h"
#include "test_text.h"

namespace orvane::load {
namespace {

using e2e::RawConnection;

constexpr int CLIENTS = 32;
constexpr Millis STORM_REQUEST_TIMEOUT{10000};

enum class Kind { Ping, Logs, Start, RefusedStart, Stop, CutStart, COUNT };

constexpr std::array<std::string_view, static_cast<int>(Kind::COUNT)> KIND_NAMES = {
    "ping", "logs", "start", "refused start", "stop", "start cut off mid-body"};
// Out of 100.
constexpr std::array<int, static_cast<int>(Kind::COUNT)> KIND_WEIGHTS = {30, 20, 20, 5, 15, 10};

// `sleeper` is the path of the sleeper core as the service takes it.
Request request_of(Kind kind, std::string_view sleeper) {
  switch (kind) {
    case Kind::Ping:
      return e2e::get("/ping");
    case Kind::Logs:
      return e2e::get("/logs");
    case Kind::Start:
    case Kind::CutStart:
      return e2e::post("/start", e2e::start_body(sleeper, ""));
    case Kind::RefusedStart:
      return e2e::post("/start", e2e::start_body(e2e::MISSING_CORE, ""));
    case Kind::Stop:
    case Kind::COUNT:
      break;
  }
  return e2e::post("/stop");
}

// Whether `response` is what the API answers to a request of `kind`.
bool allowed(Kind kind, const Response& response) {
  if (response.status != 200) {
    return false;
  }
  switch (kind) {
    case Kind::Ping:
      return response.body == "pong";
    case Kind::Logs:
      return response.header("content-type") == "text/plain";
    case Kind::Start:
    case Kind::Stop:
      return response.body.empty();
    case Kind::RefusedStart:
      return response.body == e2e::missing_core_reply();
    case Kind::CutStart:
    case Kind::COUNT:
      break;
  }
  return false;
}

// Under Wine, about one process creation in a few thousand fails in Wine
// itself: CreateProcessW reports ERROR_INTERNAL_ERROR (Wine's answer when the
// new process ends before it has started), and the service answers the start
// with that error, as it should. Such starts are counted, not refused, as long
// as they stay rare.
constexpr std::string_view WINE_CREATE_FAILURE = "Internal error. (os error 1359)";

// What all clients saw; guarded by `lock`.
struct Tally {
  std::mutex lock;
  std::array<int, static_cast<int>(Kind::COUNT)> sent{};
  int answered = 0;
  int refused_replies = 0;            // allowed() said no
  int wine_create_failures = 0;       // see WINE_CREATE_FAILURE
  int lost = 0;                       // no reply to a whole request
  std::vector<std::string> problems;  // the first few, for the failure message
  std::vector<double> latencies_ms;

  void note(Kind kind, const Result<Response>& reply, double ms) {
    std::lock_guard guard(lock);
    ++sent[static_cast<int>(kind)];
    if (kind == Kind::CutStart) {
      return;
    }
    if (!reply) {
      ++lost;
      remember(std::string(KIND_NAMES[static_cast<int>(kind)]) + ": " + reply.error().text);
      return;
    }
    ++answered;
    latencies_ms.push_back(ms);
    if (kind == Kind::Start && e2e::on_wine() && reply->status == 200 &&
        reply->body == WINE_CREATE_FAILURE) {
      ++wine_create_failures;
    } else if (!allowed(kind, reply.value())) {
      ++refused_replies;
      remember(std::string(KIND_NAMES[static_cast<int>(kind)]) + ": status " +
               std::to_string(reply->status) + ", body \"" + reply->body.substr(0, 200) + "\"");
    }
  }
  void fail(std::string problem) {
    std::lock_guard guard(lock);
    ++lost;
    remember(std::move(problem));
  }
  void remember(std::string problem) {
    if (problems.size() < 10) {
      problems.push_back(std::move(problem));
    }
  }
};

// A start whose body stops halfway: the connection is then closed, or, on
// HTTP/2 every other time, only the stream is reset and the connection used on.
void cut_start(Protocol protocol, bool reset_only, std::string_view sleeper, Tally& tally) {
  const std::string body = e2e::start_body(sleeper, "");
  const auto deadline = Deadline::in(STORM_REQUEST_TIMEOUT);
  if (protocol == Protocol::Http1) {
    auto connection = RawConnection::open();
    if (!connection) {
      tally.fail("cut-off start: " + connection.error().text);
      return;
    }
    std::string request = e2e::serialize_http1(e2e::post("/start", body));
    (void)connection->send_all(request.substr(0, request.size() - body.size() / 2), deadline);
    return;  // closed on leaving
  }
  auto conversation = h2::Conversation::open();
  if (!conversation) {
    tally.fail("cut-off start: " + conversation.error().text);
    return;
  }
  h2::Conversation& h2c = **conversation;
  std::string bytes = h2::preface();
  bytes += h2::headers(1, h2c.encoder().encode(h2::request_fields("POST", "/start")), false);
  bytes += h2::frame(h2::DATA, h2::NONE, 1, body.substr(0, body.size() / 2));
  if (!reset_only) {
    (void)h2c.send(bytes, deadline);
    return;
  }
  bytes += h2::rst_stream(1, h2::CANCEL);
  bytes += h2::headers(3, h2c.encoder().encode(h2::request_fields("GET", "/ping")), true);
  const auto began = std::chrono::steady_clock::now();
  Result<Response> reply = Error{"no reply on the connection whose other stream was reset"};
  if (auto sent = h2c.send(bytes, deadline); !sent) {
    reply = sent.error();
  } else if (h2c.read_until([&] { return h2c.stream(3).ended; }, deadline)) {
    reply = Response{h2c.stream(3).status, {}, h2c.stream(3).body};
  }
  tally.note(
      Kind::Ping, reply,
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
}

// One client: a keep-alive connection of its protocol, reopened if it breaks.
// Its requests come in rounds: one request on HTTP/1, a few at once on
// separate streams on HTTP/2.
class StormClient {
 public:
  StormClient(int index, std::string_view sleeper, Tally& tally)
      : protocol_(index % 2 == 0 ? Protocol::Http1 : Protocol::Http2),
        random_(static_cast<unsigned>(index)),
        sleeper_(sleeper),
        tally_(tally) {}

  void run(int requests, std::latch& go) {
    std::discrete_distribution<int> pick(KIND_WEIGHTS.begin(), KIND_WEIGHTS.end());
    std::uniform_int_distribution<int> batch_size(1, 4);
    go.arrive_and_wait();
    int done = 0;
    while (done < requests) {
      const int batch =
          protocol_ == Protocol::Http2 ? std::min(batch_size(random_), requests - done) : 1;
      std::vector<Kind> kinds;
      for (int i = 0; i < batch; ++i) {
        kinds.push_back(static_cast<Kind>(pick(random_)));
      }
      done += batch;
      began_ = std::chrono::steady_clock::now();
      if (protocol_ == Protocol::Http1) {
        http1_round(kinds.front());
      } else {
        http2_round(kinds);
      }
    }
  }

 private:
  double elapsed_ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began_)
        .count();
  }

  void http1_round(Kind kind) {
    if (kind == Kind::CutStart) {
      cut_start(protocol_, false, sleeper_, tally_);
      tally_.note(kind, Error{""}, 0);
      return;
    }
    if (!http1_) {
      auto opened = RawConnection::open();
      if (!opened) {
        tally_.note(kind, opened.error(), 0);
        return;
      }
      http1_.emplace(std::move(*opened));
      reader_.emplace(*http1_);
    }
    const auto deadline = Deadline::in(STORM_REQUEST_TIMEOUT);
    Result<Response> reply = Error{"not sent"};
    if (auto sent = http1_->send_all(e2e::serialize_http1(request_of(kind, sleeper_)), deadline);
        !sent) {
      reply = sent.error();
    } else {
      reply = reader_->read_response(deadline);
    }
    if (!reply) {
      reader_.reset();
      http1_.reset();
    }
    tally_.note(kind, reply, elapsed_ms());
  }

  void http2_round(const std::vector<Kind>& kinds) {
    if (!http2_) {
      auto opened = e2e::Http2Connection::open();
      if (!opened) {
        for (Kind kind : kinds) {
          tally_.note(kind, opened.error(), 0);
        }
        return;
      }
      http2_ = std::move(*opened);
    }
    const auto deadline = Deadline::in(STORM_REQUEST_TIMEOUT);
    std::vector<std::pair<Kind, Result<std::int32_t>>> streams;
    for (Kind kind : kinds) {
      if (kind == Kind::CutStart) {
        cut_start(protocol_, random_() % 2 == 0, sleeper_, tally_);
        tally_.note(kind, Error{""}, 0);
        continue;
      }
      streams.emplace_back(kind, http2_->submit(request_of(kind, sleeper_)));
    }
    bool broken = false;
    for (auto& [kind, stream] : streams) {
      Result<Response> reply =
          stream ? http2_->wait_response(*stream, deadline) : Result<Response>(stream.error());
      broken = broken || !reply;
      tally_.note(kind, reply, elapsed_ms());
    }
    if (broken) {
      http2_.reset();
    }
  }

  const Protocol protocol_;
  std::mt19937 random_;
  std::string_view sleeper_;
  Tally& tally_;
  std::chrono::steady_clock::time_point began_;
  std::optional<RawConnection> http1_;
  std::optional<e2e::Http1Reader> reader_;
  std::unique_ptr<e2e::Http2Connection> http2_;
};

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

using RequestStormTest = LoadTest;

TEST_F(RequestStormTest, MixedRequestsFromManyClientsLeaveOneRecordedCoreAndNoLeak) {
  const int total = full_size() ? 20000 : 2000;
  const std::string sleeper = workspace().core_path(e2e::core::SLEEPER);
  const ProcessFigures baseline = settled_figures(service_pid());
  MemorySampler sampler(service_pid());
  Tally tally;
  std::latch go(CLIENTS + 1);
  const auto began = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
      const int share = total / CLIENTS + (i < total % CLIENTS ? 1 : 0);
      clients.emplace_back([&, i, share] { StormClient(i, sleeper, tally).run(share, go); });
    }
    go.arrive_and_wait();
  }  // joins
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  sampler.stop();

  std::string problems;
  for (const auto& problem : tally.problems) {
    problems += "\n  " + problem;
  }
  EXPECT_EQ(tally.lost, 0) << "requests without a reply:" << problems;
  EXPECT_EQ(tally.refused_replies, 0) << "replies the API does not give:" << problems;
  EXPECT_LE(tally.wine_create_failures * 100, tally.sent[static_cast<int>(Kind::Start)])
      << "more than 1 in 100 starts failed with \"" << WINE_CREATE_FAILURE << "\"";

  // At most one core runs, and it is the recorded one: a stop ends it and
  // leaves no child at all, not even one waiting to be reaped.
  std::vector<pid_t> cores = running_cores_once_at_most(1);
  EXPECT_LE(cores.size(), 1u);
  Response stopped = send(Protocol::Http1, e2e::post("/stop"));
  EXPECT_EQ(stopped.status, 200);
  EXPECT_TRUE(no_cores_left());
  for (pid_t core : cores) {
    EXPECT_FALSE(e2e::process_running(core));
  }
  const ProcessFigures after = expect_back_to(baseline);
  expect_serving();

  int sent = 0;
  for (int i = 0; i < static_cast<int>(Kind::COUNT); ++i) {
    sent += tally.sent[i];
    report_figure(std::string("requests: ") + std::string(KIND_NAMES[i]),
                  std::to_string(tally.sent[i]));
  }
  report_figure("requests sent by " + std::to_string(CLIENTS) + " clients", std::to_string(sent));
  report_figure("replies received", std::to_string(tally.answered));
  if (e2e::on_wine()) {
    report_figure("starts whose process Wine failed to create",
                  std::to_string(tally.wine_create_failures));
  }
  report_figure("storm seconds", std::to_string(seconds));
  report_figure("reply latency p50 (ms)", std::to_string(percentile(tally.latencies_ms, 0.5)));
  report_figure("reply latency p99 (ms)", std::to_string(percentile(tally.latencies_ms, 0.99)));
  report_figure("reply latency max (ms)", std::to_string(percentile(tally.latencies_ms, 1.0)));
  report_figure("largest VmRSS sampled", mib(sampler.max_rss_kib()));
  report_figure("service threads before / after",
                std::to_string(baseline.threads) + " / " + std::to_string(after.threads));
  if (descriptors_counted()) {
    report_figure("service descriptors before / after",
                  std::to_string(baseline.descriptors) + " / " + std::to_string(after.descriptors));
  }
}

}  // namespace
}  // namespace orvane::load
