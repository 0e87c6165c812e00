// How the core's standard error becomes `logs` entries: line ends, bytes kept
// as written, invalid UTF-8, the ring of 100 entries and overlong lines.
// Logs arrive through a reader thread, so every check polls with a deadline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "cores/core_scripts.h"
#include "service/service_test.h"
#include "test_text.h"

namespace orvane::e2e {
namespace {

using LogCaptureTest = ServiceTest;

std::vector<std::string> numbers(int first, int last) {
  std::vector<std::string> lines;
  for (int i = first; i <= last; ++i) {
    lines.push_back(std::to_string(i));
  }
  return lines;
}

TEST_P(LogCaptureTest, StandardErrorIsCutIntoLines) {
  // `output` is a printf format: the core writes exactly these bytes. EMIT
  // exits afterwards (ending the stream), EMIT_AND_WAIT keeps running.
  struct Case {
    std::string_view name, script, output;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF ends a line", core::EMIT_AND_WAIT, R"(a\r\nb\n)", {"a", "b"}},
      {"only one CR goes with the LF", core::EMIT_AND_WAIT, R"(a\r\r\n)", {"a\r"}},
      {"CR inside a line stays", core::EMIT_AND_WAIT, R"(a\rb\n)", {"a\rb"}},
      {"LF alone", core::EMIT_AND_WAIT, R"(\n)", {""}},
      {"CR LF alone", core::EMIT_AND_WAIT, R"(\r\n)", {""}},
      {"empty line between", core::EMIT_AND_WAIT, R"(a\n\nb\n)", {"a", "", "b"}},
      {"NUL byte kept", core::EMIT_AND_WAIT, R"(a\000b\n)", {std::string("a\0b", 3)}},
      {"UTF-8 kept", core::EMIT_AND_WAIT, R"(h\303\251\n)", {"h\303\251"}},
      {"last line without LF", core::EMIT, R"(a\nx)", {"a", "x"}},
      {"last line ending in CR", core::EMIT, R"(x\r)", {"x\r"}},
      {"a core that writes nothing", core::EMIT, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = logs();
    EXPECT_EQ(start_core(c.script, c.output), "");
    std::string want = logs_after(before, c.lines);
    EXPECT_EQ(wait_for_logs(want), want);
  }
}

TEST_P(LogCaptureTest, InvalidUtf8EndsCaptureAndKeepsEarlierLines) {
  EXPECT_EQ(start_core(core::EMIT_AND_WAIT, R"(before\n\377bad\nafter\n)"), "");
  EXPECT_EQ(wait_for_logs("before\n"), "before\n");
  // The next core's line is the next entry: "after" never came.
  EXPECT_EQ(start_core(core::EMIT_AND_WAIT, R"(next\n)"), "");
  EXPECT_EQ(wait_for_logs("before\n\nnext\n"), "before\n\nnext\n");
}

// After a line that is not UTF-8 nothing more is stored, but the stream is
// still read: the core's later writes succeed, so a core that treats a failed
// write as fatal is not ended by one bad line.
TEST_P(LogCaptureTest, AfterInvalidUtf8TheCoresWritesStillSucceed) {
  constexpr int LINES = 5;  // one every 100 ms
  const std::filesystem::path done = workspace().root() / core::LOGGING_DONE;
  EXPECT_EQ(start_core(core::KEEPS_LOGGING, std::to_string(LINES) + " after-bad-line"), "");
  ASSERT_TRUE(wait_until(Deadline::in(LOG_TIMEOUT), [&] { return std::filesystem::exists(done); }))
      << "the core did not finish its writes";
  std::ifstream in(done);
  std::string failed;
  std::getline(in, failed);
  EXPECT_EQ(failed, "0") << "writes after the bad line failed";
  EXPECT_EQ(logs(), "before\n");
}

TEST_P(LogCaptureTest, TheLogKeepsTheLast100LinesAcrossCores) {
  EXPECT_EQ(start_core(core::COUNT_LINES, "150"), "");
  std::string want = logs_of(numbers(51, 150));
  EXPECT_EQ(wait_for_logs(want), want);

  EXPECT_EQ(start_core(core::COUNT_LINES, "30"), "");
  std::vector<std::string> lines = numbers(81, 150);
  for (auto& line : numbers(1, 30)) {
    lines.push_back(line);
  }
  want = logs_of(lines);
  EXPECT_EQ(wait_for_logs(want), want);
}

TEST_P(LogCaptureTest, LinesWrittenBeforeStopStillArrive) {
  std::string output;
  for (const auto& line : numbers(1, 50)) {
    output += "line " + line + "\\n";
  }
  EXPECT_EQ(start_core(core::EMIT_AND_WAIT, output), "");
  // Stop as soon as the core has written everything; the reader still drains
  // what the pipe holds.
  ASSERT_TRUE(
      wait_until(Deadline::in(LOG_TIMEOUT), [&] { return !workspace().emitted_pids().empty(); }));
  stop_core();
  std::vector<std::string> lines;
  for (const auto& line : numbers(1, 50)) {
    lines.push_back("line " + line);
  }
  std::string want = logs_of(lines);
  EXPECT_EQ(wait_for_logs(want), want);
}

TEST_P(LogCaptureTest, LongLinesArriveWholeOrInPiecesOfAtMost64KiB) {
  constexpr size_t PIECE_LIMIT = 64 * 1024;
  const std::string tail = "\303\251tail";  // "étail", é being two bytes
  struct Case {
    std::string_view name;
    size_t letters;
    size_t pieces;
  } cases[] = {
      {"20000 bytes in many writes", 20000, 1},
      {"a character across the 64 KiB mark", PIECE_LIMIT - 1, 2},
      {"more than two pieces", 3 * PIECE_LIMIT, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = logs();
    EXPECT_EQ(start_core(core::LONG_LINE, std::to_string(c.letters)), "");
    std::string body = wait_for_logs_where([&](const std::string& text) {
      return text.size() > before.size() && text.ends_with("tail\n");
    });
    std::string added = body.substr(std::min(before.size(), body.size()));
    if (!before.empty() && added.starts_with('\n')) {
      added.erase(0, 1);  // the separator after the earlier entries
    }
    std::vector<std::string> pieces = lines_of(added);
    EXPECT_EQ(pieces.size(), c.pieces);
    for (const auto& piece : pieces) {
      EXPECT_LE(piece.size(), PIECE_LIMIT);
      EXPECT_TRUE(is_valid_utf8(piece));
    }
    std::string joined = std::accumulate(pieces.begin(), pieces.end(), std::string());
    EXPECT_EQ(joined, std::string(c.letters, 'a') + tail) << "(sizes " << joined.size() << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(AllProtocols, LogCaptureTest, ::testing::ValuesIn(ALL_PROTOCOLS),
                         protocol_param_name);

}  // namespace
}  // namespace orvane::e2e
