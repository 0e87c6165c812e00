#include "platform/win32/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvane::platform {
namespace {

TEST(WideText, RoundTrips) {
  struct Case {
    std::string_view name;
    std::string_view utf8;
    std::wstring_view utf16;
  };
  const Case cases[] = {
      {"empty", "", L""},
      {"ASCII", "C:\\svc\\core.exe", L"C:\\svc\\core.exe"},
      {"two bytes", "\xC3\xA9", L"\u00E9"},
      {"three bytes", "\xE2\x9C\x93", L"\u2713"},
      {"four bytes, a surrogate pair", "\xF0\x9F\x98\x80", L"\U0001F600"},
      {"NUL inside", std::string_view("a\0b", 3), std::wstring_view(L"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_wide(c.utf8), std::wstring(c.utf16));
    EXPECT_EQ(to_utf8(c.utf16), std::string(c.utf8));
  }
}

TEST(WideText, RefusesInvalidText) {
  EXPECT_FALSE(to_wide("\xFF"));
  EXPECT_FALSE(to_wide("\xC3"));                            // cut short
  EXPECT_FALSE(to_wide("\xED\xA0\x80"));                    // an encoded surrogate
  EXPECT_FALSE(to_utf8(std::wstring(1, wchar_t(0xD800))));  // unpaired high surrogate
  EXPECT_FALSE(to_utf8(std::wstring(1, wchar_t(0xDC00))));  // unpaired low surrogate
}

}  // namespace
}  // namespace orvane::platform
