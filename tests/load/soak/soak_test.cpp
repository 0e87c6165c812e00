// The soak run: the real service under everything at once for minutes (a core
// replaced every few seconds and sometimes stopped, log readers, pings, slow
// and hostile clients, SIGHUP now and then), then its figures and the checks
// that nothing was lost and nothing grew: every request answered as it should
// be, no line lost, reordered or corrupted, a line written before a stop there
// after it, ping p99 of the last minute not above that of the first, memory,
// descriptors and threads back to the start, exactly the current core left.
// scripts/soak runs it (ORVANE_SOAK_MINUTES, default 10); it is no CTest test.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "harness/load_test.h"
#include "harness/ping_probe.h"
#include "soak/soak_clients.h"
#include "soak/soak_lines.h"
#include "soak/soak_report.h"
#include "test_text.h"

namespace orvane::load::soak {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view SOAK_CORE = "soak_core";
constexpr Millis READER_PAUSE{50};
constexpr Millis HOSTILE_PAUSE{100};
constexpr Millis SAMPLE_EVERY{1000};
constexpr Millis LOG_SHOWS_TIMEOUT{15000};
constexpr auto SIGHUP_EVERY = std::chrono::seconds(15);

double soak_minutes() {
  const char* text = std::getenv("ORVANE_SOAK_MINUTES");
  const double minutes = text != nullptr ? std::strtod(text, nullptr) : 10.0;
  return minutes > 0 ? minutes : 10.0;
}

// Runs `body` on a thread of its own until told to stop.
class Loop {
 public:
  template <class Body>
  Loop(std::atomic<bool>& stop, Millis pause, Body body)
      : thread_([&stop, pause, body]() mutable {
          while (!stop) {
            body();
            std::this_thread::sleep_for(pause);
          }
        }) {}
  ~Loop() { thread_.join(); }

 private:
  std::thread thread_;
};

class SoakTest : public LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    std::error_code ec;
    fs::copy_file(ORVANE_SOAK_CORE_EXE, workspace().service_dir() / SOAK_CORE, ec);
    ASSERT_FALSE(ec) << "copy the soak core: " << ec.message();
  }

  // Whether the core of `run` had ended when asked.
  bool ended(std::uint64_t run) const {
    return run < current_run_ || (run == current_run_ && stopped_);
  }

  // Starts the next run's core, which replaces the current one.
  void start_next(Tally& tally) {
    const std::uint64_t run = current_run_ + 1;
    current_run_ = run;
    stopped_ = false;
    tally.sent("start (replaces the core)");
    Response reply =
        send(Protocol::Http1, e2e::post("/start", e2e::start_body(SOAK_CORE, std::to_string(run))));
    if (reply.status == 200 && reply.body.empty()) {
      tally.answered("start (replaces the core)");
    } else {
      tally.problem("start of run " + std::to_string(run) + ": " + std::to_string(reply.status) +
                    " " + reply.body);
    }
  }

  // Stops the core; the last line it recorded as written must be in the log.
  void stop_and_check(Tally& tally) {
    stopped_ = true;
    tally.sent("stop");
    Response reply = send(Protocol::Http2, e2e::post("/stop"));
    if (reply.status != 200) {
      tally.problem("stop: status " + std::to_string(reply.status));
      return;
    }
    tally.answered("stop");
    std::istringstream written(e2e::read_text_file(workspace().service_dir() / "soak-written"));
    std::uint64_t run = 0;
    std::uint64_t n = 0;
    written >> run >> n;
    if (run != current_run_ || n == 0) {
      return;  // stopped before the core wrote a whole line
    }
    ++stops_checked_;
    const std::string head = head_entry(run, n);
    std::string last_seen;
    const bool found = e2e::wait_until(Deadline::in(LOG_SHOWS_TIMEOUT), [&] {
      auto reply = e2e::send_request(Protocol::Http1, e2e::get("/logs"));
      if (!reply) {
        return false;
      }
      for (const std::string& entry : e2e::lines_of(reply->body)) {
        if (entry == head) {
          return true;
        }
      }
      last_seen =
          reply->body.substr(reply->body.size() - std::min<std::size_t>(reply->body.size(), 80));
      return false;
    });
    if (!found) {
      ++stops_missing_line_;
      tally.problem("line " + std::to_string(run) + "." + std::to_string(n) +
                    ", written before the stop, is not in the log after it; it ends \"" +
                    last_seen + "\"");
    }
  }

  std::atomic<std::uint64_t> current_run_{0};
  std::atomic<bool> stopped_{true};
  std::uint64_t stops_checked_ = 0;
  std::uint64_t stops_missing_line_ = 0;
};

TEST_F(SoakTest, EverythingAtOnceForMinutes) {
  const double minutes = soak_minutes();
  const auto ends = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                             std::chrono::duration<double>(minutes * 60));
  Tally tally;
  LogTotals totals;
  start_next(tally);
  ASSERT_TRUE(e2e::wait_until(Deadline::in(LOG_SHOWS_TIMEOUT), [&] {
    return logs().starts_with("1.1 ");
  })) << "the first core's lines never showed";
  const ProcessFigures baseline = settled_figures(service_pid());

  std::vector<FigureSample> figures;
  std::atomic<bool> stop{false};
  const auto began = SteadyClock::now();
  std::uint64_t starts = 1;
  std::uint64_t sighups = 0;
  PingProbe probe;
  {
    Loop sampler(stop, SAMPLE_EVERY, [&] {
      const ProcessFigures now = read_process_figures(service_pid());
      figures.push_back({std::chrono::duration<double>(SteadyClock::now() - began).count(), now});
    });
    const RunEnded run_ended = [this](std::uint64_t run) { return ended(run); };
    LogReader http1_reader(Protocol::Http1, tally, totals, run_ended);
    LogReader http2_reader(Protocol::Http2, tally, totals, run_ended);
    Loop read_http1(stop, READER_PAUSE, [&] { http1_reader.read_once(); });
    Loop read_http2(stop, READER_PAUSE, [&] { http2_reader.read_once(); });
    Loop trickler(stop, Millis{0}, [&] { trickled_ping(tally); });
    HostileClients hostile(tally);
    Loop hostile_loop(stop, HOSTILE_PAUSE, [&] { hostile.act(); });

    // The core: replaced every 2 to 5 s, and every fourth time stopped for a
    // moment first. SIGHUP every 15 s.
    std::mt19937 random(22);
    auto next_sighup = SteadyClock::now() + SIGHUP_EVERY;
    while (SteadyClock::now() < ends && service().running()) {
      std::this_thread::sleep_for(Millis{std::uniform_int_distribution<int>(2000, 5000)(random)});
      if (starts % 4 == 0) {
        stop_and_check(tally);
        std::this_thread::sleep_for(Millis{500});
      }
      start_next(tally);
      ++starts;
      if (SteadyClock::now() >= next_sighup) {
        service().send_signal(SIGHUP);
        ++sighups;
        next_sighup += SIGHUP_EVERY;
      }
    }
    stop = true;
    probe.stop();
    // The loops end here, as they go out of scope; then the held connections.
  }
  count_pings(probe, tally);
  report_over_time(probe.samples(), figures, minutes);
  ASSERT_TRUE(service().running()) << service().unexpected_end().value_or("");

  // Everything the clients held is let go: the service must come back to
  // where it started, with the current core still running.
  const ProcessFigures after =
      wait_for_counts(service_pid(), baseline.descriptors, baseline.threads, Millis{60000});
  const std::vector<pid_t> children = service().all_children();
  const std::vector<pid_t> recorded = workspace().core_pids();

  std::cout << "\n";
  report_figure("soak minutes", std::to_string(minutes));
  report_figure("cores started", std::to_string(starts));
  report_figure("stops whose last line was checked", std::to_string(stops_checked_));
  report_figure("SIGHUPs", std::to_string(sighups));
  report_tally(tally);
  report_figure("log replies checked", std::to_string(totals.replies));
  report_figure("line heads checked in them", std::to_string(totals.lines_seen));
  report_figure("lines lost", std::to_string(totals.lost));
  report_figure("lines reordered or repeated", std::to_string(totals.reordered));
  report_figure("entries corrupted", std::to_string(totals.corrupt));
  report_figure("start: VmRSS, descriptors, threads", mib(baseline.rss_kib) + ", " +
                                                          std::to_string(baseline.descriptors) +
                                                          ", " + std::to_string(baseline.threads));
  report_figure("end: VmRSS, descriptors, threads", mib(after.rss_kib) + ", " +
                                                        std::to_string(after.descriptors) + ", " +
                                                        std::to_string(after.threads));
  report_figure("cores left running", std::to_string(children.size()));

  EXPECT_EQ(tally.problem_count(), 0u) << "see the problems above";
  for (const auto& [kind, count] : tally.counts()) {
    EXPECT_EQ(count.answered, count.sent) << kind;
  }
  EXPECT_GT(totals.replies, 0u);
  EXPECT_EQ(totals.lost, 0u);
  EXPECT_EQ(totals.reordered, 0u);
  EXPECT_EQ(totals.corrupt, 0u);
  EXPECT_EQ(stops_missing_line_, 0u);
  EXPECT_EQ(after.descriptors, baseline.descriptors);
  EXPECT_EQ(after.threads, baseline.threads);
  EXPECT_LT(after.rss_kib, baseline.rss_kib + END_RSS_GROWTH_BOUND_KIB)
      << "VmRSS at the end " << mib(after.rss_kib) << ", at the start " << mib(baseline.rss_kib);
  ASSERT_EQ(children.size(), 1u) << "exactly the current core must be left";
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(children.front(), recorded.back()) << "the core left is not the one started last";
}

}  // namespace
}  // namespace orvane::load::soak
