#include "platform/win32/command_line.h"

#include <gtest/gtest.h>
#include <windows.h>
// Needs <windows.h> first.
#include <shellapi.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/wide_text.h"

namespace orvane::platform {
namespace {

// What CommandLineToArgvW, the parsing that cores get, makes of a command line.
std::vector<std::string> parse_command_line(const std::string& line) {
  std::wstring wide = to_wide(line).value();
  int count = 0;
  LPWSTR* parsed = ::CommandLineToArgvW(wide.c_str(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(to_utf8(parsed[i]).value());
  }
  ::LocalFree(parsed);
  return arguments;
}

struct Case {
  std::string_view name;
  std::string_view arg;
  std::string_view quoted;
};

const Case CASES[] = {
    {"plain", "--fast", "--fast"},
    {"empty", "", R"("")"},
    {"space", "run --fast", R"("run --fast")"},
    {"tab", "a\tb", "\"a\tb\""},
    {"only a space", " ", R"(" ")"},
    {"quote", R"(say "hi")", R"("say \"hi\"")"},
    {"quote unwrapped", R"(a"b)", R"(a\"b)"},
    {"backslashes not before a quote stay", R"(C:\dir\file)", R"(C:\dir\file)"},
    {"backslash before a quote", R"(a\"b)", R"(a\\\"b)"},
    {"two backslashes before a quote", R"(a\\"b)", R"(a\\\\\"b)"},
    {"trailing backslash unwrapped", R"(dir\)", R"(dir\)"},
    {"trailing backslash wrapped", R"(my dir\)", R"("my dir\\")"},
    {"two trailing backslashes wrapped", R"(my dir\\)", R"("my dir\\\\")"},
    {"lone quote", R"(")", R"(\")"},
    {"JSON", R"({"a": [1, 2]})", R"("{\"a\": [1, 2]}")"},
    {"non-ASCII", "héllo wörld ✓", "\"héllo wörld ✓\""},
    {"line feed is no separator", "a\nb", "a\nb"},
};

TEST(QuoteArgument, EncodesByTheStandardRules) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_argument(c.arg), c.quoted);
  }
}

// The command line is what the core receives; its parser must give back the
// program and exactly the one argument.
TEST(CoreCommandLine, ParsesBackToProgramAndOneArgument) {
  const std::string program = R"(C:\Program Files\Orvane\core.exe)";
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const std::string line = core_command_line(program, c.arg);
    EXPECT_EQ(line, "\"" + program + "\" " + std::string(c.quoted));
    EXPECT_EQ(parse_command_line(line), (std::vector<std::string>{program, std::string(c.arg)}));
  }
}

}  // namespace
}  // namespace orvane::platform
