// The life of the one core: launch with its single argument, replacement by a
// new start, stop, launch failures, and what the core inherits.
#include <gtest/gtest.h>

#include <span>

#include "cores/core_scripts.h"
#include "service/process_table.h"
#include "service/service_test.h"
#include "test_text.h"

namespace orvane::e2e {
namespace {

using CoreLifecycleTest = ServiceTest;

TEST_P(CoreLifecycleTest, TheCoreGetsArgExactlyAsOneArgument) {
  struct Case {
    std::string_view name, arg;
  } cases[] = {
      {"plain", "x"},       {"spaces", "run --fast"},
      {"empty", ""},        {"quotes and backslashes", R"(say "hi" \ c:\dir\)"},
      {"tab", "a\tb"},      {"shell characters", "$HOME * ; `id` | x"},
      {"UTF-8", "ünïcødé"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = logs();
    EXPECT_EQ(start_core(core::PRINT_ARGS, c.arg), "");
    std::string want = logs_after(before, {"argc=1", "arg=[" + std::string(c.arg) + "]"});
    EXPECT_EQ(wait_for_logs(want), want);
  }
}

TEST_P(CoreLifecycleTest, ABareFileNameRunsTheFileInTheCurrentDirectory) {
  if (on_wine()) {
    // A Windows service runs in the system directory, where no print_args.sh
    // is: a bare name is looked for there and nowhere else.
    Response response = send(post("/start", start_body("print_args.sh", "here")));
    EXPECT_EQ(response.body, missing_core_reply());
    EXPECT_TRUE(service().running_cores().empty());
    return;
  }
  // The decoy directory leads the service's PATH and holds a print_args.sh of
  // its own, which prints "decoy": a PATH search would run that one.
  EXPECT_EQ(start_core("print_args.sh", "here"), "");
  EXPECT_EQ(wait_for_logs("argc=1\n\narg=[here]\n"), "argc=1\n\narg=[here]\n");
}

TEST_P(CoreLifecycleTest, ANewStartEndsThePreviousCore) {
  ASSERT_EQ(start_core(core::SLEEPER), "");
  const pid_t first = only_running_core();
  ASSERT_EQ(start_core(core::SLEEPER), "");
  // The reply comes after the old core has ended and been waited for.
  EXPECT_TRUE(core_ended(first));
  const pid_t second = only_running_core();
  EXPECT_NE(second, first);
  EXPECT_EQ(on_wine() ? settled_cores(1) : service().all_children(), std::vector<pid_t>{second});
}

TEST_P(CoreLifecycleTest, StopEndsTheCoreAndIsHarmlessWhenNothingRuns) {
  stop_core();  // nothing ever started
  ASSERT_EQ(start_core(core::SLEEPER), "");
  const pid_t core = only_running_core();
  stop_core();
  EXPECT_TRUE(core_ended(core));
  EXPECT_TRUE(on_wine() ? settled_cores(0).empty() : service().all_children().empty());
  stop_core();  // a second stop in a row
  EXPECT_TRUE(on_wine() ? settled_cores(0).empty() : service().all_children().empty());
}

TEST_P(CoreLifecycleTest, ACoreThatExitedByItselfIsStillStartedAndStopped) {
  EXPECT_EQ(start_core(core::EXIT_NOW), "");
  EXPECT_TRUE(
      wait_until(Deadline::in(LOG_TIMEOUT), [&] { return service().running_cores().empty(); }));
  stop_core();
  // The stop waited for the ended core, so nothing of it is left.
  EXPECT_TRUE(on_wine() ? settled_cores(0).empty() : service().all_children().empty());
}

TEST_P(CoreLifecycleTest, AFailedLaunchEndsTheOldCoreAndIsLogged) {
  struct Case {
    std::string_view name, path, arg, reply;
  };
  const Case linux_cases[] = {
      {"file without execute permission", core::NOT_EXECUTABLE, "",
       "Permission denied (os error 13)"},
      {"directory", core::SUBDIRECTORY, "", "Permission denied (os error 13)"},
      {"directory with a final slash", "sub/", "", "program path has no file name"},
      {"missing interpreter", core::BAD_INTERPRETER, "", "No such file or directory (os error 2)"},
      {"NUL byte in arg", core::SLEEPER, std::string_view("a\0b", 3),
       "nul byte found in provided data"},
  };
  // CreateProcessW's refusals, in Wine's words. Windows has no interpreter line.
  const Case windows_cases[] = {
      {"file that is not a program", core::NOT_EXECUTABLE, "",
       "Bad EXE format for %1. (os error 193)"},
      {"directory", core::SUBDIRECTORY, "", "Invalid handle. (os error 6)"},
      {"directory with a final slash", "sub/", "", "program path has no file name"},
      {"NUL byte in arg", core::SLEEPER, std::string_view("a\0b", 3),
       "nul byte found in provided data"},
  };
  std::vector<std::string> entries;
  for (const Case& c :
       on_wine() ? std::span<const Case>(windows_cases) : std::span<const Case>(linux_cases)) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(start_core(core::SLEEPER), "");
    const pid_t old_core = only_running_core();
    EXPECT_EQ(start_core(c.path, c.arg), c.reply);
    EXPECT_TRUE(core_ended(old_core));
    EXPECT_TRUE(on_wine() ? settled_cores(0).empty() : service().all_children().empty());
    // Appended before the reply, as exactly one entry.
    entries.emplace_back(c.reply);
    EXPECT_EQ(logs(), logs_of(entries));
  }
}

TEST_P(CoreLifecycleTest, TheCoreSharesTheServiceDirectoryAndEnvironment) {
  ORVANE_SKIP_ON_WINE(
      "the Service Control Manager, not the test, sets the service's directory and environment");
  EXPECT_EQ(start_core(core::PRINT_CONTEXT), "");
  std::string want =
      logs_of({"cwd=" + workspace().service_dir().string(), "mark=inherited-from-service"});
  EXPECT_EQ(wait_for_logs(want), want);
}

TEST_P(CoreLifecycleTest, OnlyStandardErrorReachesTheLog) {
  EXPECT_EQ(start_core(core::STDOUT_AND_STDERR), "");
  EXPECT_EQ(wait_for_logs("to-stderr\n"), "to-stderr\n");
  // Standard output is the service's own; under a Windows service manager it
  // goes nowhere the test can read.
  EXPECT_TRUE(on_wine() || wait_until(Deadline::in(LOG_TIMEOUT), [&] {
                return service().stdout_text().find("to-stdout\n") != std::string::npos;
              }));
  EXPECT_EQ(logs(), "to-stderr\n");
}

INSTANTIATE_TEST_SUITE_P(AllProtocols, CoreLifecycleTest, ::testing::ValuesIn(ALL_PROTOCOLS),
                         protocol_param_name);

}  // namespace
}  // namespace orvane::e2e
