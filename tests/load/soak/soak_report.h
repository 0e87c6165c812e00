// The soak run's figures: pings counted into the tally, latency and the
// service's memory, descriptors and threads minute by minute (with the check
// that ping p99 does not creep up from the first minute to the last), and the
// requests of each kind sent and answered. Printed to standard output; used
// from the test's thread once the clients have stopped.
#pragma once

#include <cstdint>
#include <vector>

#include "harness/load_test.h"
#include "harness/ping_probe.h"
#include "soak/soak_clients.h"

namespace orvane::load::soak {

// What the service holds at the end beyond the start: the log grown from a
// few lines to 100 entries of up to 64 KiB (6.4 MB), and heap the allocator
// keeps while the core keeps it busy; far below what any leak over minutes
// of this traffic would leave.
inline constexpr std::uint64_t END_RSS_GROWTH_BOUND_KIB = 64 * 1024;

// The last minute's ping p99 may be at most twice the first's, and this much
// more, before it counts as creeping up.
inline constexpr double P99_CREEP_SLACK_MS = 50;

struct FigureSample {
  double at_s = 0;
  ProcessFigures figures;
};

// The probe's pings as sent and answered, its failures as problems.
void count_pings(PingProbe& probe, Tally& tally);

// Latency p50/p99/max and the largest VmRSS, descriptors and threads per
// minute (per half of the run if it is shorter than two minutes); expects the
// last period's p99 within P99_CREEP_SLACK_MS of twice the first's.
void report_over_time(const std::vector<PingProbe::Sample>& pings,
                      const std::vector<FigureSample>& figures, double minutes);

// Each kind of request, sent and answered, and the problems seen.
void report_tally(const Tally& tally);

}  // namespace orvane::load::soak
