#include "capture/core_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::capture {
namespace {

// The ring is one per process and is never cleared, so every test first fills
// it with known lines and states what it expects after them.

std::string marker(std::size_t i) { return "marker " + std::to_string(i); }

void fill_with_markers() {
  for (std::size_t i = 0; i < CORE_LOG_CAPACITY; ++i) {
    append_core_log(marker(i));
  }
}

// The body of the markers that are still held after `pushed_out` later lines,
// each followed by the gap before the next entry.
std::string remaining_markers(std::size_t pushed_out) {
  std::string body;
  for (std::size_t i = pushed_out; i < CORE_LOG_CAPACITY; ++i) {
    body += marker(i) + "\n\n";
  }
  return body;
}

// Splits a body into its entries, each without its line feed. Fails the test
// when the body is not entries joined by one line feed.
std::vector<std::string> entries_of(const std::string& body) {
  std::vector<std::string> entries;
  if (body.empty()) {
    return entries;
  }
  EXPECT_EQ(body.back(), '\n');
  const std::string_view rest(body.data(), body.size() - 1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t gap = rest.find("\n\n", start);
    if (gap == std::string_view::npos) {
      entries.emplace_back(rest.substr(start));
      return entries;
    }
    entries.emplace_back(rest.substr(start, gap - start));
    start = gap + 2;
  }
}

TEST(CoreLog, EntriesAreLineFeedTerminatedAndSeparated) {
  struct Case {
    std::string_view name;
    std::vector<std::string> lines;
    std::string_view tail;
  };
  const Case cases[] = {
      {"one line", {"hello"}, "hello\n"},
      {"two lines", {"a", "b"}, "a\n\nb\n"},
      {"empty line between", {"a", "", "b"}, "a\n\n\n\nb\n"},
      {"only an empty line", {""}, "\n"},
      {"carriage return at the end", {"x\r"}, "x\r\n"},
      {"control characters", {"a\rb\tc\x01", "d"}, "a\rb\tc\x01\n\nd\n"},
      {"NUL", {std::string("a\0b", 3)}, std::string_view("a\0b\n", 4)},
      {"UTF-8", {"\xC3\xA9\xE2\x82\xAC"}, "\xC3\xA9\xE2\x82\xAC\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill_with_markers();
    for (const std::string& line : c.lines) {
      append_core_log(line);
    }
    EXPECT_EQ(render_core_logs(), remaining_markers(c.lines.size()) + std::string(c.tail));
  }
}

TEST(CoreLog, KeepsTheLastHundredOldestFirst) {
  struct Case {
    std::string_view name;
    int appended, first_kept;
  };
  const Case cases[] = {
      {"exactly full", 100, 1},
      {"one over", 101, 2},
      {"two and a half rings", 250, 151},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 1; i <= c.appended; ++i) {
      append_core_log(std::to_string(i));
    }
    std::string want;
    for (int i = c.first_kept; i <= c.appended; ++i) {
      want += std::to_string(i) + "\n";
      if (i != c.appended) {
        want += "\n";
      }
    }
    EXPECT_EQ(render_core_logs(), want);
  }
}

// Readers of an unchanged ring share one render; an append makes the next one
// new and leaves the renders already handed out as they were.
TEST(CoreLog, RendersAreSharedWhileTheRingIsUnchanged) {
  fill_with_markers();
  std::shared_ptr<const std::string> first = render_core_logs_shared();
  std::shared_ptr<const std::string> again = render_core_logs_shared();
  EXPECT_EQ(first.get(), again.get());
  const std::string markers = remaining_markers(0);
  EXPECT_EQ(*first, markers.substr(0, markers.size() - 1));

  append_core_log("later");
  std::shared_ptr<const std::string> after = render_core_logs_shared();
  EXPECT_NE(after.get(), first.get());
  EXPECT_EQ(*after, remaining_markers(1) + "later\n");
  EXPECT_EQ(*first, markers.substr(0, markers.size() - 1));
}

// Renders still held elsewhere (replies not yet sent) never make a later
// render stale: each one shows the ring as it is when it is asked for.
TEST(CoreLog, RendersAreCurrentWhileOthersAreHeld) {
  std::vector<std::shared_ptr<const std::string>> held;
  for (std::size_t i = 0; i < 2 * CORE_LOG_CAPACITY; ++i) {
    append_core_log("line " + std::to_string(i));
    held.push_back(render_core_logs_shared());
    ASSERT_EQ(*held.back(), render_core_logs()) << "after line " << i;
  }
}

// A render made after a request arrived holds every entry appended before
// it: requests that arrived together share it, later ones get a new one.
TEST(CoreLog, ARenderMadeAfterTheRequestArrivedIsSharedWithIt) {
  append_core_log("before");
  const auto asked = std::chrono::steady_clock::now();
  std::shared_ptr<const std::string> first = render_core_logs_shared(asked);
  append_core_log("after");
  EXPECT_EQ(render_core_logs_shared(asked).get(), first.get());
  std::shared_ptr<const std::string> later =
      render_core_logs_shared(std::chrono::steady_clock::now());
  EXPECT_NE(later.get(), first.get());
  EXPECT_EQ(*later, render_core_logs());
}

TEST(CoreLog, ConcurrentAppendsLoseNothing) {
  constexpr int WRITERS = 4;
  constexpr int LINES_PER_WRITER = 3000;
  // Long lines of one letter per writer, so that a torn entry shows.
  const auto line_of = [](int writer, int i) {
    return "w" + std::to_string(writer) + " " + std::to_string(i) + " " +
           std::string(200, static_cast<char>('a' + writer));
  };
  const auto parse = [&](const std::string& entry, int& writer, int& i) {
    if (std::sscanf(entry.c_str(), "w%d %d ", &writer, &i) != 2) {
      return false;
    }
    return writer >= 0 && writer < WRITERS && i >= 0 && i < LINES_PER_WRITER &&
           entry == line_of(writer, i);
  };

  fill_with_markers();
  std::atomic<int> writers_done = 0;
  std::atomic<int> renders = 0;
  std::atomic<int> torn = 0;
  std::thread reader([&] {
    while (writers_done.load() < WRITERS) {
      const std::vector<std::string> entries = entries_of(render_core_logs());
      if (entries.size() != CORE_LOG_CAPACITY) {
        ++torn;
      }
      for (const std::string& entry : entries) {
        int writer = 0;
        int i = 0;
        if (entry.rfind("marker ", 0) != 0 && !parse(entry, writer, i)) {
          ++torn;
        }
      }
      ++renders;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    writers.emplace_back([&, w] {
      // Start once the reader is rendering, so that the two overlap.
      while (renders.load() == 0) {
        std::this_thread::yield();
      }
      for (int i = 0; i < LINES_PER_WRITER; ++i) {
        append_core_log(line_of(w, i));
      }
      ++writers_done;
    });
  }
  for (std::thread& t : writers) {
    t.join();
  }
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(renders.load(), 0);

  // The ring now holds the last 100 appends: for every writer, a run of its
  // lines without a gap that ends with its last line, and the runs add up to 100.
  const std::vector<std::string> entries = entries_of(render_core_logs());
  ASSERT_EQ(entries.size(), CORE_LOG_CAPACITY);
  std::map<int, std::vector<int>> held;
  for (const std::string& entry : entries) {
    int writer = 0;
    int i = 0;
    ASSERT_TRUE(parse(entry, writer, i)) << entry;
    held[writer].push_back(i);
  }
  for (const auto& [writer, indices] : held) {
    SCOPED_TRACE("writer " + std::to_string(writer));
    EXPECT_EQ(indices.back(), LINES_PER_WRITER - 1);
    for (std::size_t k = 1; k < indices.size(); ++k) {
      EXPECT_EQ(indices[k], indices[k - 1] + 1);
    }
  }
}

TEST(CoreLog, ConcurrentAppendsAllKeptWhenTheyFit) {
  constexpr int WRITERS = 4;
  constexpr int LINES_PER_WRITER = CORE_LOG_CAPACITY / WRITERS;
  fill_with_markers();
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < LINES_PER_WRITER; ++i) {
        append_core_log(std::to_string(w) + "." + std::to_string(i));
      }
    });
  }
  for (std::thread& t : writers) {
    t.join();
  }
  // Every marker has been pushed out by exactly the lines written, each once,
  // every writer's in its own order.
  std::map<int, std::vector<int>> held;
  for (const std::string& entry : entries_of(render_core_logs())) {
    ASSERT_EQ(entry.rfind("marker ", 0), std::string::npos) << entry;
    const std::size_t dot = entry.find('.');
    ASSERT_NE(dot, std::string::npos) << entry;
    held[std::stoi(entry.substr(0, dot))].push_back(std::stoi(entry.substr(dot + 1)));
  }
  ASSERT_EQ(held.size(), static_cast<std::size_t>(WRITERS));
  for (const auto& [writer, indices] : held) {
    SCOPED_TRACE("writer " + std::to_string(writer));
    ASSERT_EQ(indices.size(), static_cast<std::size_t>(LINES_PER_WRITER));
    for (int i = 0; i < LINES_PER_WRITER; ++i) {
      EXPECT_EQ(indices[i], i);
    }
  }
}

}  // namespace
}  // namespace orvane::capture
