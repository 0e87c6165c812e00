#include "platform/os_error.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <string_view>

namespace orvane::platform {
namespace {

bool ends_with(std::string_view text, std::string_view ending) { return text.ends_with(ending); }

// The message texts are the system's and differ between Windows versions and
// Wine; the shape around them is ours.
TEST(OsErrorText, SystemMessageThenTheCode) {
  struct Case {
    std::string_view name;
    int code;
    std::string_view suffix;
  };
  const Case cases[] = {
      {"file not found", ERROR_FILE_NOT_FOUND, " (os error 2)"},
      {"path not found", ERROR_PATH_NOT_FOUND, " (os error 3)"},
      {"not a service process", ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, " (os error 1063)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = os_error_text(c.code);
    ASSERT_TRUE(ends_with(text, c.suffix)) << text;
    const std::string_view message =
        std::string_view(text).substr(0, text.size() - c.suffix.size());
    ASSERT_FALSE(message.empty());
    EXPECT_FALSE(message.back() == ' ' || message.back() == '\n' || message.back() == '\r')
        << "trailing white space left in: " << text;
    EXPECT_EQ(message.find("OS Error"), std::string_view::npos);
  }
}

bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// An NTSTATUS carried as an error code (bit 28 set) is looked up in NTDLL.
TEST(OsErrorText, NtStatusCodesComeFromNtdll) {
  if (running_under_wine()) {
    GTEST_SKIP() << "Wine's NTDLL has no message table";
  }
  const int code = static_cast<int>(0xC0000034u | 0x10000000u);  // object name not found
  ASSERT_LT(code, 0) << "the code is rendered as a signed number";
  const std::string text = os_error_text(code);
  EXPECT_TRUE(ends_with(text, " (os error " + std::to_string(code) + ")")) << text;
}

TEST(OsErrorText, CodeWithoutAMessage) {
  const int code = 0x2FFFFFF;
  EXPECT_EQ(os_error_text(code), "OS Error " + std::to_string(code) +
                                     " (FormatMessageW() returned error " +
                                     std::to_string(ERROR_MR_MID_NOT_FOUND) + ")");
}

TEST(OsErrorText, LastErrorOfTheThread) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(last_os_error_text(), os_error_text(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace orvane::platform
