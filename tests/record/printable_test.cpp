#include <gtest/gtest.h>

#include <string_view>

#include "record/service_record.h"

namespace orvane::record {
namespace {

// What a path or reason becomes in a record line: one line, readable, with
// nothing a client sent able to end it or to pass as another line.
TEST(RecordPrintable, OneReadableLine) {
  struct Case {
    std::string_view name, text;
    std::size_t limit;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain text as is", "/usr/libexec/core", 100, "/usr/libexec/core"},
      {"a Windows path as typed", "C:\\Program Files\\core.exe", 100,
       "C:\\Program Files\\core.exe"},
      {"line breaks and control characters escaped", "a\nb\rc\x01\x7f", 100,
       "a\\x0ab\\x0dc\\x01\\x7f"},
      {"bytes outside ASCII escaped", "caf\xc3\xa9", 100, "caf\\xc3\\xa9"},
      {"cut at the limit", "abcdef", 3, "abc..."},
      {"an escape is never cut in half", "ab\n", 3, "ab\\x0a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable(c.text, c.limit), c.want);
  }
}

}  // namespace
}  // namespace orvane::record
