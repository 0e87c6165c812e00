// The ring's batch append, alone and fed by the line cutter as the reader
// thread feeds it: one read's lines stored under one lock, only the last
// hundred copied, and every line checked even when the ring drops it at once.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "capture/core_log.h"
#include "capture/line_cutter.h"

namespace orvane::capture {
namespace {

// The ring is one per process and never cleared: each test first pushes out
// whatever was there with lines of its own.
std::vector<std::string> ring_entries() {
  const std::string body = render_core_logs();
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < body.size()) {
    const std::size_t end = body.find('\n', start);
    entries.push_back(body.substr(start, end - start));
    start = end + 2;  // the line feed of the entry and the one between entries
  }
  return entries;
}

std::vector<std::string> numbered(std::string_view tag, std::size_t from, std::size_t to) {
  std::vector<std::string> lines;
  for (std::size_t i = from; i < to; ++i) {
    lines.push_back(std::string(tag) + " " + std::to_string(i));
  }
  return lines;
}

void append_all(const std::vector<std::string>& lines, CoreLogStaging& staging) {
  const std::vector<std::string_view> views(lines.begin(), lines.end());
  append_core_log_lines(views, staging);
}

// The last CORE_LOG_CAPACITY entries of `earlier` followed by `later`.
std::vector<std::string> last_of(std::vector<std::string> earlier,
                                 const std::vector<std::string>& later) {
  earlier.insert(earlier.end(), later.begin(), later.end());
  if (earlier.size() > CORE_LOG_CAPACITY) {
    earlier.erase(earlier.begin(), earlier.end() - CORE_LOG_CAPACITY);
  }
  return earlier;
}

TEST(BatchAppend, StoresLikeOneAppendPerLine) {
  CoreLogStaging staging;
  const std::vector<std::string> base = numbered("base", 0, CORE_LOG_CAPACITY);
  append_all(base, staging);
  ASSERT_EQ(ring_entries(), base);

  // Batches of every interesting size against a full ring, with the staged
  // entries reused from one to the next: long lines first, so that a reused
  // entry with room to spare shows any byte left over from before.
  struct Case {
    std::string name;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one", {"one"}},
      {"long lines", numbered(std::string(5000, 'L'), 0, 30)},
      {"short lines after long ones", numbered("s", 0, 30)},
      {"exactly the capacity", numbered("c", 0, CORE_LOG_CAPACITY)},
      {"more than the capacity", numbered("m", 0, 3 * CORE_LOG_CAPACITY + 7)},
      {"empty lines", {"", "", ""}},
  };
  std::vector<std::string> want = base;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    append_all(c.lines, staging);
    want = last_of(want, c.lines);
    EXPECT_EQ(ring_entries(), want);
  }

  // A single append after a batch lands after it.
  append_core_log("single");
  EXPECT_EQ(ring_entries(), last_of(want, {"single"}));
}

// One read cut and stored as the reader does: the lines of the read are cut
// into a batch, then the batch is stored whether or not the cutter refused.
struct ReadCase {
  std::string name;
  std::size_t lines;    // lines in the read
  std::size_t bad;      // the line that holds 0xFF, or `lines` for none
  std::size_t kept;     // lines of the read that must reach the ring
};

TEST(BatchAppend, EveryLineOfAReadIsCheckedEvenWhenTheRingDropsIt) {
  const ReadCase cases[] = {
      {"no bad line", 250, 250, 250},
      {"bad line the ring would drop at once", 250, 10, 10},
      {"bad first line", 250, 0, 0},
      {"bad line among the last hundred", 250, 200, 200},
      {"bad last line", 250, 249, 249},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    CoreLogStaging staging;
    const std::vector<std::string> base = numbered("before", 0, CORE_LOG_CAPACITY);
    append_all(base, staging);

    std::vector<std::string> lines = numbered("line", 0, c.lines);
    std::string read;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      read += lines[i] + (i == c.bad ? "\xFF" : "") + "\r\n";
    }
    LineCutter cutter;
    LineBatch batch;
    const bool valid = cut_lines(cutter, read, batch);
    append_core_log_lines(batch.lines, staging);
    EXPECT_EQ(valid, c.bad == c.lines);
    lines.resize(c.kept);
    EXPECT_EQ(ring_entries(), last_of(base, lines));
  }
}

}  // namespace
}  // namespace orvane::capture
