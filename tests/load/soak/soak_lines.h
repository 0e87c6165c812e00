// The numbered lines of the soak core and the check of what a `logs` reply
// shows of them. Line n of run R reads "R.n " and a body that follows from n
// alone: short lines of lower-case letters, and every 97th line one of 70,000
// to 130,000 bytes of one upper-case letter chosen by R, which the service
// stores as entries of at most 64 KiB. So every entry can be checked on its
// own: its place in the run, and its bytes. Plain functions; a LogCheck
// belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::load::soak {

// One entry of the core log holds at most this much of a line.
inline constexpr std::size_t ENTRY_LIMIT = 64 * 1024;

// The whole text of line n of run `run`, without its line feed.
std::string soak_line(std::uint64_t run, std::uint64_t n);

// The entry that starts line n: "R.n " and what follows, up to ENTRY_LIMIT.
std::string head_entry(std::uint64_t run, std::uint64_t n);

// What one reply showed, and what was wrong with it.
struct LogCheck {
  std::size_t entries = 0;
  std::size_t lines_seen = 0;  // line heads
  // Lines missing between two lines of one run, lines out of order or twice,
  // and entries whose bytes are not those of their line.
  std::size_t lost = 0;
  std::size_t reordered = 0;
  std::size_t corrupt = 0;
  std::vector<std::string> problems;  // the first few, in words
  std::uint64_t newest_run = 0;
};

// Checks one `logs` body. Within it, the lines of each run must follow one
// another without a gap or a repeat, except before the first entry of a run
// (the ring dropped older ones). `ended(run)` says whether a run's core had
// ended when the reply arrived: only then may its last entry be a line cut
// short, as a core killed in the middle of a write leaves it.
LogCheck check_logs(std::string_view body, const std::function<bool(std::uint64_t)>& ended);

}  // namespace orvane::load::soak
