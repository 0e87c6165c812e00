// The core's command line: the quoting of the argument by a table of cases,
// then the round trip of generated texts through both parsers a core may use.
#include "platform/win32/command_line.h"

#include <gtest/gtest.h>
#include <windows.h>
// Needs <windows.h> first.
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_output.h"
#include "platform/core_launch.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/win32/wide_text.h"

namespace orvane::platform {
namespace {

// What CommandLineToArgvW, one of the parsers a core may use, makes of a
// command line.
std::vector<std::wstring> parse_command_line(const std::wstring& line) {
  int count = 0;
  LPWSTR* parsed = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> arguments(parsed, parsed + (parsed != nullptr ? count : 0));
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
    const Result<std::wstring> line = core_command_line(program, c.arg);
    ASSERT_TRUE(line.ok()) << line.error().text;
    EXPECT_EQ(line.value(), to_wide("\"" + program + "\" " + std::string(c.quoted)).value());
    EXPECT_EQ(parse_command_line(line.value()),
              (std::vector<std::wstring>{to_wide(program).value(), to_wide(c.arg).value()}));
  }
}

// The round trip of a client's `path` and `arg` through the core's command
// line, over generated texts: the command line the service builds must give
// back exactly the program and the one argument to both parsers a core may
// use (CommandLineToArgvW, and the C runtime's, which fills argv), or the
// start is refused for a reason the texts really have. The texts are built
// from the pieces that break naive quoting: double quotes, backslashes before
// them, spaces, tabs, characters outside the basic plane, long runs; and
// NULs, invalid UTF-8 and lines past the system's limit, which must be
// refused. Each run draws the same texts (fixed seeds), so a failure repeats.

struct Texts {
  std::string program;
  std::string arg;
};

constexpr std::string_view NOT_UTF8_TEXT = "program path or argument is not valid UTF-8";
constexpr std::string_view QUOTE_TEXT = "program path contains a double quote";
constexpr std::string_view NUL_TEXT = "nul byte found in provided data";

// The pieces of the generated texts. A path's hold the tricks that pass the
// path check with a double quote, `x" injected "\..` and `plugins"\..`.
constexpr std::string_view PATH_PIECES[] = {"a",
                                            "plugins",
                                            " ",
                                            "\t",
                                            "\"",
                                            "\\",
                                            "..",
                                            "\\..\\",
                                            "\xC3\xA9",
                                            "\xF0\x9D\x84\x9E",
                                            "x\" injected \"",
                                            "plugins\"",
                                            "\"\"",
                                            "\\\\"};
// An argument's hold quotes after backslashes, the separators, a line feed
// and characters outside the basic plane.
constexpr std::string_view ARG_PIECES[] = {"a",
                                           " ",
                                           "\t",
                                           "\"",
                                           "\\",
                                           "\\\"",
                                           "\"\"",
                                           "\\\\\"",
                                           "--x=",
                                           "\n",
                                           "\\ ",
                                           "\xC3\xA9",
                                           "\xF0\x9D\x84\x9E",
                                           "\xEF\xBF\xBF"};
// The pieces of a long run.
constexpr std::string_view RUN_PIECES[] = {"\\", "\"", " ", "\\\"", "\xF0\x9D\x84\x9E"};
// What a client's JSON can carry but no command line can: a NUL (\u0000), and
// bytes that are not UTF-8 (an unpaired surrogate as a lax encoder writes it;
// a stray byte).
constexpr std::string_view UNFIT_PIECES[] = {std::string_view("\0", 1), "\xED\xA0\x80", "\xFF"};

// Draws program and argument texts from a seeded generator.
class TextSource {
 public:
  explicit TextSource(std::uint32_t seed) : random_(seed) {}

  // A path in a folder with a space, of a few pieces and a file name.
  Texts next() {
    Texts texts;
    texts.program = "C:\\svc dir\\" + pieces(PATH_PIECES, 6) + "\\core.exe";
    texts.arg = argument();
    // Rarely, a piece that must be refused.
    if (chance(40)) {
      texts.program.insert(below(texts.program.size()), pick(UNFIT_PIECES));
    }
    if (chance(40)) {
      texts.arg.insert(below(texts.arg.size() + 1), pick(UNFIT_PIECES));
    }
    return texts;
  }

 private:
  std::string argument() {
    std::string arg = pieces(ARG_PIECES, 12);
    // A long run of one piece, now and then long enough to pass the limit of
    // a command line once quoted.
    if (chance(8)) {
      const std::string_view piece = pick(RUN_PIECES);
      const std::size_t count = chance(4) ? 8'000 + below(12'000) : 2 + below(200);
      std::string run;
      for (std::size_t i = 0; i < count; ++i) {
        run += piece;
      }
      arg.insert(below(arg.size() + 1), run);
    }
    return arg;
  }

  std::string pieces(std::span<const std::string_view> alphabet, std::size_t most) {
    std::string text;
    for (std::size_t n = below(most + 1); n > 0; --n) {
      text += pick(alphabet);
    }
    return text;
  }
  std::string_view pick(std::span<const std::string_view> alphabet) {
    return alphabet[below(alphabet.size())];
  }
  std::size_t below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }
  bool chance(std::size_t one_in) { return below(one_in) == 0; }

  std::mt19937 random_;
};

// The refusals the texts call for, each with its text; none when the core
// must be launched with them.
std::vector<std::string> due_refusals(const Texts& texts) {
  std::vector<std::string> due;
  const std::string_view all[] = {texts.program, texts.arg};
  for (std::string_view text : all) {
    if (text.find('\0') != std::string_view::npos) {
      due.emplace_back(NUL_TEXT);
    }
    if (!to_wide(text)) {
      due.emplace_back(NOT_UTF8_TEXT);
    }
  }
  if (texts.program.find('"') != std::string::npos) {
    due.emplace_back(QUOTE_TEXT);
  }
  const std::optional<std::wstring> program = to_wide(texts.program);
  const std::optional<std::wstring> quoted = to_wide(quote_argument(texts.arg));
  // The program in quotes, a space, the argument and the final NUL.
  if (program && quoted && program->size() + quoted->size() + 4 > COMMAND_LINE_UNITS) {
    due.push_back(os_error_text(ERROR_FILENAME_EXCED_RANGE));
  }
  return due;
}

// A text with its control characters, quotes and bytes above ASCII written
// as escapes, for a failure's message.
std::string visible(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.size() > 400 ? out.substr(0, 400) + "..." : out;
}

std::string hex_units(std::wstring_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (wchar_t unit : text) {
    for (int shift = 12; shift >= 0; shift -= 4) {
      out += digits[(static_cast<unsigned>(unit) >> shift) & 0xF];
    }
  }
  return out;
}

bool is_due(const Texts& texts, const std::string& refusal) {
  const std::vector<std::string> due = due_refusals(texts);
  return std::find(due.begin(), due.end(), refusal) != due.end();
}

// Checks a start's outcome against the texts: refused (with the text
// `refusal`) only for a reason the texts have, accepted (null) only when they
// have none.
void expect_refusal_due(const Texts& texts, const std::string* refusal) {
  const std::vector<std::string> due = due_refusals(texts);
  if (refusal == nullptr) {
    EXPECT_TRUE(due.empty()) << "accepted, though it should be refused with " << due.front();
    return;
  }
  EXPECT_NE(std::find(due.begin(), due.end(), *refusal), due.end()) << "refused with " << *refusal;
}

// The launch's own refusals (check_core_launch), then the line it builds.
Result<std::wstring> launch_command_line(const Texts& texts) {
  if (Result<void> checked = check_core_launch(
          {.executable = texts.program, .program = texts.program, .arg = texts.arg});
      !checked) {
    return checked.error();
  }
  return core_command_line(texts.program, texts.arg);
}

TEST(CoreCommandLineProperty, CommandLineToArgvWGivesBackTheProgramAndTheArgument) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    TextSource source(seed);
    for (int i = 0; i < 5'000 && !HasFailure(); ++i) {
      const Texts texts = source.next();
      SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(i) + ": program \"" +
                   visible(texts.program) + "\", arg \"" + visible(texts.arg) + "\"");
      const Result<std::wstring> line = launch_command_line(texts);
      expect_refusal_due(texts, line.ok() ? nullptr : &line.error().text);
      if (!line.ok()) {
        continue;
      }
      EXPECT_EQ(
          parse_command_line(line.value()),
          (std::vector<std::wstring>{to_wide(texts.program).value(), to_wide(texts.arg).value()}));
    }
  }
}

// A core in C gets its argv from the C runtime's parser, which is only reached
// by starting a process: the launch runs the reporting core under each
// generated program name, and what it reports must be that name and the
// argument, unit for unit.
TEST(CoreCommandLineProperty, TheRuntimesParserGivesBackTheProgramAndTheArgument) {
  const std::string reporter =
      (std::filesystem::path(own_executable_path().value()).parent_path() / ORVANE_CRT_ARGS_EXE)
          .string();
  TextSource source(26);
  for (int i = 0; i < 300 && !HasFailure(); ++i) {
    const Texts texts = source.next();
    SCOPED_TRACE("case " + std::to_string(i) + ": program \"" + visible(texts.program) +
                 "\", arg \"" + visible(texts.arg) + "\"");
    const CoreLaunch spec{.executable = reporter, .program = texts.program, .arg = texts.arg};
    Result<LaunchedCore> core = launch_core(spec);
    // Wine, hard pressed, now and then fails a CreateProcessW for no reason
    // of the texts' (ERROR_INTERNAL_ERROR, 1359): a refusal the texts do not
    // call for is tried again before it counts. One they call for is the
    // same every time.
    for (int retry = 0; retry < 3 && !core.ok() && !is_due(texts, core.error().text); ++retry) {
      core = launch_core(spec);
    }
    expect_refusal_due(texts, core.ok() ? nullptr : &core.error().text);
    if (!core.ok()) {
      continue;
    }
    const std::string report = read_to_end(core->stderr_pipe);
    end_core(std::move(core->process));
    EXPECT_EQ(report, "argc=2\n" + hex_units(to_wide(texts.program).value()) + "\n" +
                          hex_units(to_wide(texts.arg).value()) + "\n");
  }
}

}  // namespace
}  // namespace orvane::platform
