// A core that floods its standard error with hundreds of megabytes, in short
// lines or in one endless line, and then writes a line that is not UTF-8: the
// service keeps only the last 100 entries, cuts the endless line into entries
// of at most 64 KiB, stores nothing from the bad line on (but reads on to the
// stream's end), and its memory stays flat.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cores/core_scripts.h"
#include "harness/load_test.h"
#include "test_text.h"

namespace orvane::load {
namespace {

using StderrFloodTest = LoadTest;

constexpr std::size_t ENTRY_LIMIT = 64 * 1024;
constexpr std::string_view FLOOD_LINE = "one line of a flood of forty bytes ....";
// However much a core writes, the service holds at most 100 entries of 64 KiB
// and the line under construction; this is several times that, and a fraction
// of what the core writes.
constexpr std::uint64_t RSS_GROWTH_BOUND_KIB = 96 * 1024;

std::size_t flood_bytes() {
  // Not a multiple of the line length nor of 64 KiB, so that the last line and
  // the last piece before the end marker are partial.
  return (full_size() ? std::size_t{1} << 30 : std::size_t{256} << 20) + 1007;
}

TEST_F(StderrFloodTest, TheLogKeepsItsRulesAndMemoryStaysBounded) {
  const std::size_t bytes = flood_bytes();
  struct Case {
    std::string_view name, mode;
    // The 99 entries before "flood-end".
    std::vector<std::string> want_before_end;
  } cases[] = {
      {"short lines", "lines", {}},
      {"no line feed", "long", {}},
  };
  {
    std::vector<std::string>& lines = cases[0].want_before_end;
    lines.assign(98, std::string(FLOOD_LINE));
    lines.push_back(std::string(FLOOD_LINE.substr(0, bytes % (FLOOD_LINE.size() + 1))));
    std::vector<std::string>& pieces = cases[1].want_before_end;
    pieces.assign(98, std::string(ENTRY_LIMIT, 'a'));
    pieces.push_back(std::string(bytes % ENTRY_LIMIT, 'a'));
  }
  const ProcessFigures baseline = settled_figures(service_pid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySampler sampler(service_pid());
    const auto began = std::chrono::steady_clock::now();
    Response started = send(
        Protocol::Http1,
        e2e::post("/start", e2e::start_body(workspace().core_path(e2e::core::FLOOD),
                                            std::string(c.mode) + " " + std::to_string(bytes))));
    ASSERT_EQ(started.status, 200);
    ASSERT_EQ(started.body, "");
    // The core's writes block while the service has not read them, so its
    // end shows that the service has read nearly everything; its last lines
    // come after the bad line and are dropped.
    ASSERT_TRUE(e2e::wait_until(Deadline::in(Millis{120000}), [&] {
      return service().running_cores().empty();
    })) << "the flood did not end";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    sampler.stop();

    std::vector<std::string> entries = e2e::lines_of(logs());
    ASSERT_EQ(entries.size(), 100u);
    EXPECT_EQ(entries.back(), "flood-end");
    entries.pop_back();
    EXPECT_TRUE(entries == c.want_before_end) << "the entries before flood-end differ";
    for (const std::string& entry : entries) {
      ASSERT_LE(entry.size(), ENTRY_LIMIT);
    }
    // The reader has ended: its thread and its end of the pipe are gone.
    expect_back_to(baseline);
    const std::uint64_t growth =
        sampler.max_rss_kib() > baseline.rss_kib ? sampler.max_rss_kib() - baseline.rss_kib : 0;
    EXPECT_LT(growth, RSS_GROWTH_BOUND_KIB) << "VmRSS grew by " << mib(growth);

    const std::string name = "stderr flood, " + std::string(c.name);
    report_figure(name + ": bytes written", std::to_string(bytes));
    report_figure(name + ": seconds until read", std::to_string(seconds));
    report_figure(name + ": largest VmRSS sampled", mib(sampler.max_rss_kib()));
    report_figure(name + ": VmRSS samples", std::to_string(sampler.samples()));
  }
  // The cores ended by themselves; the stop reaps the last one.
  Response stopped = send(Protocol::Http2, e2e::post("/stop"));
  EXPECT_EQ(stopped.status, 200);
  EXPECT_TRUE(no_cores_left());
  report_figure("service VmRSS before the floods", mib(baseline.rss_kib));
}

}  // namespace
}  // namespace orvane::load
