// What the benchmark's programs share: the numbered lines that the core writes
// and the probe looks for, and the median and mean of a set of timings.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bench {

inline constexpr std::size_t RING_LINES = 100;
inline constexpr std::size_t RING_LINE_BYTES = 100;
inline constexpr std::size_t FLOOD_LINE_BYTES = 80;

// "TAG NNNNNNNNN " padded with 'x' to `width` - 1 bytes, then a line feed.
inline std::string numbered_line(std::string_view tag, std::size_t number, std::size_t width) {
  char head[64];
  int n = std::snprintf(head, sizeof head, "%.*s %09zu ", static_cast<int>(tag.size()), tag.data(),
                        number);
  std::string line(head, static_cast<std::size_t>(n));
  line.resize(width - 1, 'x');
  line.push_back('\n');
  return line;
}

// The median (the upper one of an even count) and the mean; nothing for none.
struct Summary {
  double median = 0;
  double mean = 0;
};

inline Summary summarise(std::vector<double> values) {
  Summary summary;
  if (values.empty()) {
    return summary;
  }
  for (double v : values) {
    summary.mean += v / static_cast<double>(values.size());
  }
  std::sort(values.begin(), values.end());
  summary.median = values[values.size() / 2];
  return summary;
}

// The line a run of start -> stop cycles prints, which bench.py reads: the
// median and mean of whole cycles and the medians of their two halves, in µs.
inline void print_cycles(const std::vector<double>& cycles, const std::vector<double>& starts,
                         const std::vector<double>& stops) {
  const Summary cycle = summarise(cycles);
  std::printf("median_us=%.1f mean_us=%.1f start_median_us=%.1f stop_median_us=%.1f cycles=%zu\n",
              cycle.median, cycle.mean, summarise(starts).median, summarise(stops).median,
              cycles.size());
}

}  // namespace orvane::bench
