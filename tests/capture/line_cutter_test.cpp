#include "capture/line_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::capture {
namespace {

using namespace std::string_literals;

constexpr std::size_t LIMIT = CORE_LOG_LINE_LIMIT;

struct Outcome {
  std::vector<std::string> entries;
  bool ok = true;
};

// Feeds the chunks as successive reads, then ends the stream; stops at the
// first refusal, as the reader thread does.
Outcome cut(const std::vector<std::string>& chunks) {
  Outcome outcome;
  LineCutter cutter;
  LineBatch batch;
  // What a batch holds is taken before the next read, as the reader stores it.
  const auto take = [&] {
    outcome.entries.insert(outcome.entries.end(), batch.lines.begin(), batch.lines.end());
    batch.clear();
  };
  for (const std::string& chunk : chunks) {
    const bool valid = cut_lines(cutter, chunk, batch);
    take();
    if (!valid) {
      outcome.ok = false;
      return outcome;
    }
  }
  outcome.ok = finish_lines(cutter, batch);
  take();
  return outcome;
}

// Splits a text into reads of `size` bytes.
std::vector<std::string> in_reads(std::string_view text, std::size_t size) {
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < text.size(); at += size) {
    chunks.emplace_back(text.substr(at, size));
  }
  return chunks;
}

std::string describe(const std::string& entry) {
  if (entry.size() <= 80) {
    return testing::PrintToString(entry);
  }
  return std::to_string(entry.size()) + " bytes ending " +
         testing::PrintToString(entry.substr(entry.size() - 8));
}

void expect_entries(const Outcome& got, const std::vector<std::string>& want, bool want_ok) {
  EXPECT_EQ(got.ok, want_ok);
  ASSERT_EQ(got.entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(got.entries[i] == want[i])
        << "entry " << i << ": got " << describe(got.entries[i]) << ", want " << describe(want[i]);
  }
}

std::string a(std::size_t n) { return std::string(n, 'a'); }

const std::string E_ACUTE = "\xC3\xA9";       // 2 bytes
const std::string EURO = "\xE2\x82\xAC";      // 3 bytes
const std::string GRIN = "\xF0\x9F\x98\x80";  // 4 bytes

struct Case {
  std::string name;
  std::vector<std::string> chunks;
  std::vector<std::string> want;
  bool want_ok = true;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_entries(cut(c.chunks), c.want, c.want_ok);
  }
}

TEST(LineCutter, Terminators) {
  run_cases({
      {"CR LF and LF", {"a\r\nb\n"}, {"a", "b"}},
      {"only the last CR goes", {"a\r\r\n"}, {"a\r"}},
      {"CR inside kept", {"a\rb\n"}, {"a\rb"}},
      {"final line without LF", {"x"}, {"x"}},
      {"final line keeps its CR", {"x\r"}, {"x\r"}},
      {"final line after lines", {"a\nb"}, {"a", "b"}},
      {"LF alone", {"\n"}, {""}},
      {"CR LF alone", {"\r\n"}, {""}},
      {"empty lines", {"\n\r\n\n"}, {"", "", ""}},
      {"LF CR is not a terminator", {"a\n\rb\n"}, {"a", "\rb"}},
      {"NUL kept", {"a\0b\n"s}, {"a\0b"s}},
      {"nothing", {}, {}},
      {"empty read", {""}, {}},
      {"empty reads between", {"a", "", "b\r", "", "\n"}, {"ab"}},
  });
}

TEST(LineCutter, LinesSplitAcrossReads) {
  run_cases({
      {"line in pieces", {"ab", "c", "d\n"}, {"abcd"}},
      {"between CR and LF", {"a\r", "\nb\n"}, {"a", "b"}},
      {"CR alone in a read", {"a", "\r", "\n"}, {"a"}},
      {"LF starts a read", {"a", "\nb"}, {"a", "b"}},
      {"CR then other bytes", {"a\r", "b\n"}, {"a\rb"}},
      {"inside a 2-byte character", {"\xC3", "\xA9\n"}, {E_ACUTE}},
      {"inside a 4-byte character", {"\xF0\x9F", "\x98", "\x80\n"}, {GRIN}},
      {"several lines in one read after a piece", {"x", "y\nz\n\nw"}, {"xy", "z", "", "w"}},
      {"20000-byte line in pieces", {a(7000), a(7000), a(6000), "\r\n"}, {a(20000)}},
      {"20000-byte line in 8192-byte reads", in_reads(a(20000) + "\nb\n", 8192), {a(20000), "b"}},
  });
}

// Wherever the reads split a text, the lines are those of the whole text.
TEST(LineCutter, AnySplitGivesTheSameLines) {
  struct SplitCase {
    std::string name, text;
    std::vector<std::string> want;
    std::size_t from = 0, to = 0;  // split points tried; to = 0 means all of them
  };
  const SplitCase cases[] = {
      {"short lines",
       "a\r\nb\r\r\n\nc" + E_ACUTE + EURO + GRIN + "\r\nx\r",
       {"a", "b\r", "", "c" + E_ACUTE + EURO + GRIN, "x\r"}},
      {"around the limit",
       a(LIMIT - 6) + GRIN + GRIN + "\r\nz",
       {a(LIMIT - 6) + GRIN, GRIN, "z"},
       LIMIT - 16,
       LIMIT + 8},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_entries(cut({c.text}), c.want, true);
    const std::size_t to = c.to == 0 ? c.text.size() : std::min(c.to, c.text.size());
    for (std::size_t at = c.from; at <= to; ++at) {
      SCOPED_TRACE("split at " + std::to_string(at));
      expect_entries(cut({c.text.substr(0, at), c.text.substr(at)}), c.want, true);
    }
    if (c.text.size() < 100) {
      SCOPED_TRACE("byte by byte");
      expect_entries(cut(in_reads(c.text, 1)), c.want, true);
    }
  }
}

TEST(LineCutter, InvalidUtf8EndsTheStream) {
  run_cases({
      {"0xFF", {"\xFF\n"}, {}, false},
      {"earlier lines kept, later not stored", {"a\nb\xFF\nc\n"}, {"a"}, false},
      {"later reads not stored", {"a\n", "b\xFF", "\nc\n", "d\n"}, {"a"}, false},
      {"in a final line", {"a\nb\xFF"}, {"a"}, false},
      {"truncated character at the end", {"a\n\xC3"}, {"a"}, false},
      {"truncated character before LF", {"\xE2\x82\n"}, {}, false},
      {"overlong NUL", {"\xC0\x80\n"}, {}, false},
      {"surrogate", {"\xED\xA0\x80\n"}, {}, false},
      {"above U+10FFFF", {"\xF4\x90\x80\x80\n"}, {}, false},
      {"stray continuation byte", {"a\x80\n"}, {}, false},
  });
}

TEST(LineCutter, LongLinesAreStoredInPieces) {
  const std::string long_line = [] {
    std::string text;
    for (std::size_t i = 0; text.size() < 200000; ++i) {
      text += std::to_string(i) + ' ';
    }
    return text.substr(0, 200000);
  }();
  std::vector<std::string> long_pieces;
  for (std::size_t at = 0; at < long_line.size(); at += LIMIT) {
    long_pieces.push_back(long_line.substr(at, LIMIT));
  }

  run_cases({
      {"one below the limit", {a(LIMIT - 1) + "\n"}, {a(LIMIT - 1)}},
      {"exactly the limit", {a(LIMIT) + "\n"}, {a(LIMIT)}},
      {"exactly the limit, CR LF", {a(LIMIT) + "\r\n"}, {a(LIMIT)}},
      {"exactly the limit, CR and LF in separate reads", {a(LIMIT), "\r", "\n"}, {a(LIMIT)}},
      {"exactly the limit and CR, then LF", {a(LIMIT) + "\r", "\n"}, {a(LIMIT)}},
      {"exactly the limit at the end", {a(LIMIT)}, {a(LIMIT)}},
      {"one over the limit", {a(LIMIT + 1) + "\n"}, {a(LIMIT), "a"}},
      {"one over the limit at the end", {a(LIMIT + 1)}, {a(LIMIT), "a"}},
      {"limit and a CR at the end", {a(LIMIT) + "\r"}, {a(LIMIT), "\r"}},
      {"200000 bytes", {long_line + "\n"}, long_pieces},
      {"200000 bytes in 8192-byte reads", in_reads(long_line + "\r\nb\n", 8192),
       [&] {
         std::vector<std::string> want = long_pieces;
         want.push_back("b");
         return want;
       }()},
      {"200000 bytes at the end", in_reads(long_line, 1000), long_pieces},
      {"line after a long line", {a(3 * LIMIT) + "\nb\n"}, {a(LIMIT), a(LIMIT), a(LIMIT), "b"}},
  });
}

TEST(LineCutter, PiecesEndAtCharacterBoundaries) {
  run_cases({
      {"2-byte character across the cut", {a(LIMIT - 1) + E_ACUTE + "\n"}, {a(LIMIT - 1), E_ACUTE}},
      {"3-byte character across the cut, first byte in",
       {a(LIMIT - 1) + EURO + "\n"},
       {a(LIMIT - 1), EURO}},
      {"3-byte character across the cut, two bytes in",
       {a(LIMIT - 2) + EURO + "\n"},
       {a(LIMIT - 2), EURO}},
      {"4-byte character across the cut, three bytes in",
       {a(LIMIT - 3) + GRIN + "\n"},
       {a(LIMIT - 3), GRIN}},
      {"4-byte character ending at the cut",
       {a(LIMIT - 4) + GRIN + "b\n"},
       {a(LIMIT - 4) + GRIN, "b"}},
      {"4-byte character ending at the cut, line ends there",
       {a(LIMIT - 4) + GRIN + "\n"},
       {a(LIMIT - 4) + GRIN}},
      // The cut happens before the line feed has arrived.
      {"across the cut in 8192-byte reads",
       in_reads(a(LIMIT - 1) + E_ACUTE + a(100) + "\n", 8192),
       {a(LIMIT - 1), E_ACUTE + a(100)}},
      {"across the cut, final line", {a(LIMIT - 2) + GRIN + "b"}, {a(LIMIT - 2), GRIN + "b"}},
      {"character split between reads and across the cut",
       {a(LIMIT - 1) + "\xF0\x9F", "\x98\x80\n"},
       {a(LIMIT - 1), GRIN}},
  });
}

TEST(LineCutter, InvalidUtf8InALongLine) {
  run_cases({
      // Pieces stored before the bad bytes stay; nothing after them is stored.
      {"after the first piece", {a(LIMIT + 10) + "\xFF" + "\nb\n"}, {a(LIMIT)}, false},
      {"after the first piece, before the LF arrives",
       in_reads(a(LIMIT + 10) + "\xFF" + a(LIMIT * 2), 8192),
       {a(LIMIT)},
       false},
      {"in the first piece", {"\xFF" + a(LIMIT + 10) + "\n"}, {}, false},
      {"continuation bytes at the cut", {a(LIMIT - 4) + "\x80\x80\x80\x80" + "b\n"}, {}, false},
      // No character can begin there, so the piece is not shortened to hide them.
      {"more continuation bytes than a character holds",
       {a(LIMIT - 3) + std::string(4, '\x80') + "\n"},
       {},
       false},
  });
}

// Reads can come in any size up to a pipe's 64 KiB; whatever size they come in
// around it, the lines are those of the whole stream.
TEST(LineCutter, ReadsAroundAPipesSize) {
  std::string text;
  std::vector<std::string> want;
  for (std::size_t i = 0; text.size() < 3 * LIMIT; ++i) {
    std::string line = std::to_string(i) + (i % 3 == 0 ? E_ACUTE : EURO) + a(i % 97);
    text += line + (i % 2 == 0 ? "\r\n" : "\n");
    want.push_back(line);
  }
  text += a(LIMIT - 1) + GRIN + "\r\n" + "last\r";
  want.push_back(a(LIMIT - 1));
  want.push_back(GRIN);
  want.push_back("last\r");
  for (std::size_t size : {LIMIT - 1, LIMIT, LIMIT + 1}) {
    SCOPED_TRACE("reads of " + std::to_string(size));
    expect_entries(cut(in_reads(text, size)), want, true);
  }
}

// Whole lines are checked as one run: a bad byte anywhere in it, at the start,
// in the middle or at the end of a run of ASCII, still ends the stream at the
// line that holds it, and the lines before that one are kept.
TEST(LineCutter, BadByteAnywhereInARead) {
  for (std::size_t at = 0; at <= 40; ++at) {
    SCOPED_TRACE("bad byte at " + std::to_string(at));
    std::string bad = a(40);
    bad.insert(at, "\xFF");
    expect_entries(cut({"first\nsecond\r\n" + bad + "\nafter\n"}), {"first", "second"}, false);
    // A character cut off just before the line feed, then more lines.
    expect_entries(cut({"first\n" + a(at) + "\xE2\x82\nafter\n"}), {"first"}, false);
  }
}

}  // namespace
}  // namespace orvane::capture
