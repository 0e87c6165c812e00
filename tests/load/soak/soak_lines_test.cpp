// The soak run's log check finds what it is there to find: a line missing, two
// lines swapped or repeated, bytes changed, a line cut short while its core
// still runs, a piece of a long line missing; and accepts what the service
// may rightly show: runs interleaved, a ring that dropped the oldest entries,
// the cut-short last line of a core that was killed.
#include "soak/soak_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_text.h"

namespace orvane::load::soak {
namespace {

// The entries line `n` of `run` is stored as.
std::vector<std::string> entries_of(std::uint64_t run, std::uint64_t n) {
  const std::string line = soak_line(run, n);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < line.size(); at += ENTRY_LIMIT) {
    pieces.push_back(line.substr(at, ENTRY_LIMIT));
  }
  return pieces;
}

std::vector<std::string> lines(std::uint64_t run, std::uint64_t first, std::uint64_t last) {
  std::vector<std::string> out;
  for (std::uint64_t n = first; n <= last; ++n) {
    for (std::string& piece : entries_of(run, n)) {
      out.push_back(std::move(piece));
    }
  }
  return out;
}

TEST(SoakLogCheck, FindsLossReorderingAndCorruption) {
  // Run 5's lines 90..100 hold line 97, of 70 to 130 kB: two entries.
  const std::vector<std::string> good = lines(5, 90, 100);
  ASSERT_EQ(good.size(), 12u);
  struct Case {
    std::string name;
    std::vector<std::string> entries;
    bool run_5_ended;
    std::size_t lost, reordered, corrupt;
  };
  auto edited = [&](auto edit) {
    std::vector<std::string> entries = good;
    edit(entries);
    return entries;
  };
  std::vector<std::string> interleaved;
  for (std::size_t i = 0; i < 5; ++i) {
    interleaved.push_back(good[i]);
    interleaved.push_back(lines(6, i + 1, i + 1).front());
  }
  const Case cases[] = {
      {"whole", good, false, 0, 0, 0},
      {"the ring dropped the head of the long line",
       std::vector<std::string>(good.begin() + 8, good.end()), false, 0, 0, 0},
      {"two runs interleaved", interleaved, false, 0, 0, 0},
      {"a line missing", edited([](auto& e) { e.erase(e.begin() + 3); }), false, 1, 0, 0},
      {"two lines swapped", edited([](auto& e) { std::swap(e[2], e[3]); }), false, 2, 1, 0},
      {"a line twice", edited([](auto& e) { e.insert(e.begin() + 4, e[3]); }), false, 0, 1, 0},
      {"a byte changed", edited([](auto& e) { e[5][6] ^= 1; }), false, 0, 0, 1},
      {"a piece of the long line missing", edited([](auto& e) { e.erase(e.begin() + 8); }), false,
       1, 0, 0},
      {"the last line cut short, its core running", edited([](auto& e) { e.back().pop_back(); }),
       false, 0, 0, 1},
      {"the last line cut short, its core killed", edited([](auto& e) { e.back().pop_back(); }),
       true, 0, 0, 0},
      {"an entry that is no soak line", edited([](auto& e) { e[1] = "hello"; }), false, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCheck check = check_logs(e2e::logs_of(c.entries),
                                      [&](std::uint64_t run) { return run == 5 && c.run_5_ended; });
    EXPECT_EQ(check.lost, c.lost);
    EXPECT_EQ(check.reordered, c.reordered);
    EXPECT_EQ(check.corrupt, c.corrupt);
  }
}

}  // namespace
}  // namespace orvane::load::soak
