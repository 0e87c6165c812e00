/*
 * Turns what a finished soak run collected into printed figures and one test expectation. Pings
 * enter the shared tally first, so the tally report includes them only if it runs after that step.
 * Timed samples are sorted into equal periods of the run, and each period becomes one table row.
 * The first and last periods are then compared.
 */
#include "soak/soak_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

namespace orvane::load::soak {

namespace {

// Nearest rank: of 10 values, 0.5 gives ceil(5) = 5, so index 4, and 0.99 gives ceil(9.9) = 10,
// the largest. Works on a copy, as sorting reorders it; no values give 0.
double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto at =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, at == 0 ? 0 : at - 1)];
}

struct Period {
  std::vector<double> ms;
  ProcessFigures largest;
};

}  // namespace

void count_pings(PingProbe& probe, Tally& tally) {
  const std::string kind = "ping, alternating HTTP/1.1 and HTTP/2";
  for (std::size_t i = 0; i < probe.samples().size(); ++i) {
    tally.sent(kind);
    tally.answered(kind);
  }
  // A failure counts as sent but not answered, so it shows both as a problem and as a gap between
  // the two counts.
  for (const std::string& failure : probe.failures()) {
    tally.sent(kind);
    tally.problem("ping: " + failure);
  }
}

void report_over_time(const std::vector<PingProbe::Sample>& pings,
                      const std::vector<FigureSample>& figures, double minutes) {
  // A 1-minute run gets two periods of 30 s; 2.5 minutes get three, the last only 30 s long.
  const double period_s = minutes >= 2 ? 60.0 : minutes * 30.0;
  const auto periods_count = static_cast<std::size_t>(std::ceil(minutes * 60.0 / period_s));
  std::vector<Period> periods(std::max<std::size_t>(periods_count, 1));
  auto period_of = [&](double at_s) {
    // Samples taken past the nominal end join the last period: in a 10-minute run, 603 s gives 10,
    // held to index 9.
    return std::min(periods.size() - 1, static_cast<std::size_t>(at_s / period_s));
  };
  for (const auto& ping : pings) {
    periods[period_of(ping.at_s)].ms.push_back(ping.ms);
  }
  for (const auto& sample : figures) {
    // Each maximum is kept separately, so one row may mix figures from different samples.
    ProcessFigures& largest = periods[period_of(sample.at_s)].largest;
    largest.rss_kib = std::max(largest.rss_kib, sample.figures.rss_kib);
    largest.descriptors = std::max(largest.descriptors, sample.figures.descriptors);
    largest.threads = std::max(largest.threads, sample.figures.threads);
  }
  std::printf("\n%-10s %7s %9s %9s %9s %11s %6s %8s\n", "period", "pings", "p50 ms", "p99 ms",
              "max ms", "VmRSS max", "fds", "threads");
  for (std::size_t i = 0; i < periods.size(); ++i) {
    const Period& period = periods[i];
    const double max =
        period.ms.empty() ? 0 : *std::max_element(period.ms.begin(), period.ms.end());
    std::printf("%4.0f-%-4.0fs %7zu %9.1f %9.1f %9.1f %11s %6d %8d\n", i * period_s,
                std::min((i + 1) * period_s, minutes * 60), period.ms.size(),
                percentile(period.ms, 0.5), percentile(period.ms, 0.99), max,
                mib(period.largest.rss_kib).c_str(), period.largest.descriptors,
                period.largest.threads);
  }
  std::cout << std::endl;
  if (periods.size() >= 2) {
    const double first = percentile(periods.front().ms, 0.99);
    const double last = percentile(periods.back().ms, 0.99);
    report_figure("ping p99, first and last period (ms)",
                  std::to_string(first) + ", " + std::to_string(last));
    // A first p99 of 20 ms allows 90 ms in the last period. A miss fails the test but lets the
    // remaining figures print.
    EXPECT_LE(last, 2 * first + P99_CREEP_SLACK_MS)
        << "ping p99 crept up from the first period to the last";
  }
}

void report_tally(const Tally& tally) {
  for (const auto& [kind, count] : tally.counts()) {
    report_figure(kind + ": sent, answered",
                  std::to_string(count.sent) + ", " + std::to_string(count.answered));
  }
  report_figure("problems", std::to_string(tally.problem_count()));
  for (const std::string& problem : tally.problems()) {
    std::cout << "  problem: " << problem << "\n";
  }
}

}  // namespace orvane::load::soak
