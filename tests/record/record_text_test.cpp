#include "record/record_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace orvane::record {
namespace {

// What a path or reason becomes in a record line: one line, readable, with
// nothing a client sent able to end it, to pass as another line or to close
// its own quotes.
TEST(RecordText, OneReadableLine) {
  struct Case {
    std::string_view name, text;
    std::size_t limit;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain text as is", "/usr/libexec/core", 100, "\"/usr/libexec/core\""},
      {"a Windows path as typed", "C:\\Program Files\\core.exe", 100,
       "\"C:\\Program Files\\core.exe\""},
      {"a folder beginning with x keeps its backslash", "C:\\x\\xyz\\x1\\core.exe", 100,
       "\"C:\\x\\xyz\\x1\\core.exe\""},
      {"a backslash that would read as an escape", "a\\x0a", 100, "\"a\\x5cx0a\""},
      {"in either case", "a\\xAb", 100, "\"a\\x5cxAb\""},
      {"a line feed", "a\nb", 100, "\"a\\x0ab\""},
      {"a quote cannot close the text", "a\", forged", 100, "\"a\\x22, forged\""},
      {"control characters and DEL", "a\rc\x01\x7f", 100, "\"a\\x0dc\\x01\\x7f\""},
      {"bytes outside ASCII", "caf\xc3\xa9", 100, "\"caf\\xc3\\xa9\""},
      {"cut at the limit, outside the quotes", "abcdef", 3, "\"abc\"..."},
      {"an escape is never cut in half", "ab\n", 3, "\"ab\"..."},
      {"the limit met exactly is no cut", "abc", 3, "\"abc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoted(c.text, c.limit), c.want);
  }
  EXPECT_EQ(printable("error: \n", 100), "error: \\x0a");
  EXPECT_EQ(printable("abcdef", 3), "abc...");
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// A reader's decoding of a quoted text, written from the rule the record's
// readers are given: \x and two hex digits is that byte, anything else is
// itself. Nothing when the text is not one quoted, uncut text.
std::optional<std::string> read_back(std::string_view line) {
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') {
    return std::nullopt;
  }
  std::string_view inner = line.substr(1, line.size() - 2);
  std::string bytes;
  for (std::size_t at = 0; at < inner.size(); ++at) {
    const char c = inner[at];
    if (c == '"' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      return std::nullopt;  // never written inside the quotes
    }
    if (c == '\\' && at + 3 < inner.size() && inner[at + 1] == 'x' &&
        hex_value(inner[at + 2]) >= 0 && hex_value(inner[at + 3]) >= 0) {
      bytes += static_cast<char>(hex_value(inner[at + 2]) * 16 + hex_value(inner[at + 3]));
      at += 3;
    } else {
      bytes += c;
    }
  }
  return bytes;
}

// The property the record's readers rely on: every text reads back as the
// bytes that went in, so two different texts never give the same line. The
// texts are drawn mostly from the bytes that make escapes (backslash, x, hex
// digits, quotes, line feeds, bytes above ASCII), where a mistake would hide.
TEST(RecordText, EveryTextReadsBackAsItsBytes) {
  using namespace std::string_view_literals;
  constexpr std::string_view TRICKY = "\\\\\\xxxX0a9fF\"\n\r\x01\x7f\x80\xff\x00 /:"sv;
  std::mt19937 random(28);
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<std::size_t> tricky(0, TRICKY.size() - 1);
  std::bernoulli_distribution from_tricky(0.8);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) {
      text += from_tricky(random) ? TRICKY[tricky(random)] : static_cast<char>(any_byte(random));
    }
    const std::string line = quoted(text, 4 * text.size());
    std::optional<std::string> back = read_back(line);
    ASSERT_TRUE(back.has_value()) << line;
    ASSERT_EQ(*back, text) << line;
  }
}

}  // namespace
}  // namespace orvane::record
