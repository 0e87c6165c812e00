// Launches the test core (programs/test_core.cpp, built beside this test
// program) through the platform layer and reads what it reports on its
// standard error.
#include "platform/core_launch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core_output.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/win32/command_line.h"
#include "platform/win32/native_process.h"
#include "platform/win32/wide_text.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

fs::path test_core_path() {
  return fs::path(own_executable_path().value()).parent_path() / ORVANE_TEST_CORE_EXE;
}

// The usual launch: the file that runs is the one the client named.
Result<LaunchedCore> launch_named(std::string_view program, std::string_view arg) {
  return launch_core({.executable = program, .program = program, .arg = arg});
}

std::string launch_and_read(std::string_view program, std::string_view arg) {
  Result<LaunchedCore> core = launch_named(program, arg);
  if (!core) {
    return "launch failed: " + core.error().text;
  }
  std::string text = read_to_end(core->stderr_pipe);
  end_core(std::move(core->process));
  return text;
}

TEST(LaunchCore, TheCoreReceivesExactlyOneArgument) {
  const std::string program = test_core_path().string();
  const std::string_view args[] = {
      "--fast", "", "run --fast", R"(say "hi")", R"(C:\dir with space\)", "tab\there", "héllo ✓",
  };
  for (std::string_view arg : args) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(launch_and_read(program, arg), "argc=2\narg=[" + std::string(arg) + "]\n");
  }
}

TEST(LaunchCore, Refusals) {
  const std::string program = test_core_path().string();
  struct Case {
    std::string_view name;
    std::string program;
    std::string arg;
    std::string_view text;
  };
  const std::string batch_text =
      "batch files are not run as cores: the command interpreter would read the argument as "
      "commands";
  const Case cases[] = {
      {"empty program", "", "x", "program path has no file name"},
      {"program ends with a backslash", "C:\\svc\\", "x", "program path has no file name"},
      {"program ends with a slash", "C:/svc/", "x", "program path has no file name"},
      {"NUL in the argument", program, std::string("a\0b", 3), "nul byte found in provided data"},
      {"NUL in the program", program + std::string(1, '\0'), "x",
       "nul byte found in provided data"},
      {"batch file", "C:\\svc\\run.bat", "x", batch_text},
      {"command file, upper case", "C:\\svc\\RUN.CMD", "x", batch_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<LaunchedCore> core = launch_named(c.program, c.arg);
    ASSERT_FALSE(core.ok());
    EXPECT_EQ(core.error().text, c.text);
  }
}

// The path check resolves `x"\..` away as text, so a program name that holds
// a double quote can name a validated core; in the command line that quote
// would end the program's name and hand the core more arguments, or another
// name with the argument split. Whatever file would run, the start is refused.
TEST(LaunchCore, AProgramNameWithADoubleQuoteIsRefused) {
  const std::string executable = test_core_path().string();
  struct Case {
    std::string_view name;
    std::string_view program;
  };
  const Case cases[] = {
      {"extra arguments", R"(C:\svc\x" injected "\..\core.exe)"},
      {"another name, the argument split", R"(C:\svc\plugins"\..\core.exe)"},
      {"at the end", R"(C:\svc\core.exe")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<LaunchedCore> core =
        launch_core({.executable = executable, .program = c.program, .arg = "one arg"});
    if (core.ok()) {
      ADD_FAILURE() << "launched; the core reported " << read_to_end(core->stderr_pipe);
      end_core(std::move(core->process));
      continue;
    }
    EXPECT_EQ(core.error().text, "program path contains a double quote");
  }
}

// A bare name is the file in the current directory; nothing is searched for.
TEST(LaunchCore, BareNamesAreNeverSearchedFor) {
  const fs::path previous = fs::current_path();
  fs::current_path(test_core_path().parent_path());
  EXPECT_EQ(launch_and_read(ORVANE_TEST_CORE_EXE, "bare"), "argc=2\narg=[bare]\n");
  // Found on the search path (the system directory), but not here.
  Result<LaunchedCore> searched = launch_named("cmd.exe", "/c exit");
  fs::current_path(previous);
  ASSERT_FALSE(searched.ok());
  EXPECT_TRUE(searched.error().text.ends_with("(os error 2)")) << searched.error().text;
}

// The file named by `executable` runs; the core sees `program` as its name,
// and a batch file behind either name is refused.
TEST(LaunchCore, RunsTheExecutableUnderTheProgramName) {
  const std::string executable = test_core_path().string();
  Result<LaunchedCore> core =
      launch_core({.executable = executable, .program = "C:\\elsewhere\\core.exe", .arg = "x"});
  ASSERT_TRUE(core.ok()) << core.error().text;
  EXPECT_EQ(read_to_end(core->stderr_pipe), "argc=2\narg=[x]\n");
  end_core(std::move(core->process));

  Result<LaunchedCore> batch =
      launch_core({.executable = "C:\\svc\\run.bat", .program = "C:\\svc\\core.exe", .arg = "x"});
  ASSERT_FALSE(batch.ok());
  EXPECT_TRUE(batch.error().text.starts_with("batch files are not run as cores"))
      << batch.error().text;
}

TEST(LaunchCore, FileThatIsNoProgram) {
  const fs::path file = fs::temp_directory_path() / "orvane-not-a-program.exe";
  std::ofstream(file) << "not a program";
  Result<LaunchedCore> core = launch_named(file.string(), "x");
  fs::remove(file);
  ASSERT_FALSE(core.ok());
  EXPECT_TRUE(core.error().text.ends_with(")")) << core.error().text;
}

TEST(LaunchCore, StandardOutputIsNotCaptured) {
  EXPECT_EQ(launch_and_read(test_core_path().string(), "mode:stdout"),
            "argc=2\narg=[mode:stdout]\n");
}

// A write of no bytes can reach the reader as a read of no bytes that
// succeeds; the stream goes on, and what the core writes after it arrives.
// Wine's anonymous pipes never hand out such a read, so a pipe in message mode
// (where Wine keeps the empty message) stands in for the core's pipe; the
// core that writes nothing, then a line, is run as well.
TEST(ReadCoreStderr, AnEmptyWriteDoesNotEndTheStream) {
  const std::wstring name =
      L"\\\\.\\pipe\\orvane-empty-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE server =
      ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  PipeReadEnd pipe(reinterpret_cast<std::intptr_t>(server));
  HANDLE client = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(client, "", 0, &written, nullptr));
  ASSERT_TRUE(::WriteFile(client, "a line\n", 7, &written, nullptr));
  ::CloseHandle(client);
  EXPECT_EQ(read_to_end(pipe), "a line\n");

  EXPECT_EQ(launch_and_read(test_core_path().string(), "mode:empty-write"),
            "argc=2\narg=[mode:empty-write]\nafter the empty write\n");
}

// The service launches the canonical path it validated, \\?\C:\...; the core
// finds its own file by the plain path.
TEST(LaunchCore, TheCoreSeesItsOwnPathWithoutTheVerbatimPrefix) {
  Result<std::string> canonical = canonical_path(test_core_path().string());
  ASSERT_TRUE(canonical.ok()) << canonical.error().text;
  ASSERT_TRUE(canonical->starts_with("\\\\?\\")) << *canonical;
  Result<LaunchedCore> core =
      launch_core({.executable = *canonical, .program = "core.exe", .arg = "mode:own-path"});
  ASSERT_TRUE(core.ok()) << core.error().text;
  EXPECT_EQ(read_to_end(core->stderr_pipe),
            "argc=2\narg=[mode:own-path]\nown path=[" + canonical->substr(4) + "]\n");
  end_core(std::move(core->process));
}

// A command line longer than Windows takes is refused before CreateProcessW,
// with the error Windows gives for it; one unit shorter runs.
TEST(LaunchCore, TheLongestCommandLine) {
  const std::string program = test_core_path().string();
  // The program in quotes, a space, then the argument (no quotes: no spaces).
  const std::size_t fixed = program.size() + 3;
  const std::size_t longest_arg = COMMAND_LINE_UNITS - 1 - fixed;
  const std::string fits(longest_arg, 'a');
  EXPECT_EQ(launch_and_read(program, fits), "argc=2\narg=[" + fits + "]\n");
  Result<LaunchedCore> too_long = launch_named(program, fits + "a");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().text, os_error_text(ERROR_FILENAME_EXCED_RANGE));
}

// Only the standard handles reach the core: an inheritable handle of the
// service (as a connection or another core's pipe could be) does not.
TEST(LaunchCore, InheritsNoOtherHandle) {
  // Some handles first, so that the tested value is unlikely to be one the core
  // would have anyway.
  std::vector<HANDLE> filler;
  for (int i = 0; i < 64; ++i) {
    filler.push_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
  const std::string arg = "mode:handle:" + value;
  EXPECT_EQ(launch_and_read(test_core_path().string(), arg),
            "argc=2\narg=[" + arg + "]\nhandle " + value + " absent\n");
  ::CloseHandle(event);
  for (HANDLE handle : filler) {
    ::CloseHandle(handle);
  }
}

// What the core inherits besides its handles is its launcher's: priority
// class, job, window station, console, environment and directory (rows of
// "What a core inherits" in docs/hardening.md). The variable is the
// launcher's own for the test. The priority class is compared at the
// launcher's ordinary class: Windows passes on a below-normal one, Wine does
// not. The error mode is not compared: Wine starts every process with the
// default mode, whatever the launcher's (this one's is GoogleTest's).
TEST(LaunchCore, InheritsTheLaunchersSettings) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ORVANE_CORE_MARK", L"from-the-launcher"));
  BOOL in_job = FALSE;
  ::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job);
  wchar_t station[256] = L"";
  DWORD needed = 0;
  ::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_NAME, station, sizeof station,
                              &needed);
  wchar_t directory[MAX_PATH] = L"";
  ::GetCurrentDirectoryW(MAX_PATH, directory);
  const std::string want =
      "argc=2\narg=[mode:inherited]\n"
      "priority-class=" +
      std::to_string(::GetPriorityClass(::GetCurrentProcess())) +
      "\nin-job=" + std::to_string(in_job) + "\nwindow-station=" + to_utf8(station).value_or("?") +
      "\nconsole=" + (::GetConsoleWindow() != nullptr ? "1" : "0") +
      "\nmark=from-the-launcher"
      "\ndirectory=" +
      to_utf8(directory).value_or("?") + "\n";

  const std::string got = launch_and_read(test_core_path().string(), "mode:inherited");
  ::SetEnvironmentVariableW(L"ORVANE_CORE_MARK", nullptr);
  EXPECT_EQ(got, want);
}

TEST(EndCore, TerminatesWithExitCodeOneAndEndsTheStream) {
  Result<LaunchedCore> core = launch_named(test_core_path().string(), "mode:sleep");
  ASSERT_TRUE(core.ok()) << core.error().text;
  const DWORD pid = ::GetProcessId(handle_of(core->process->process));
  HANDLE watcher = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(watcher, nullptr);

  end_core(std::move(core->process));
  EXPECT_EQ(::WaitForSingleObject(watcher, 0), WAIT_OBJECT_0);
  DWORD exit_code = 0;
  EXPECT_TRUE(::GetExitCodeProcess(watcher, &exit_code));
  EXPECT_EQ(exit_code, 1u);
  ::CloseHandle(watcher);
  read_to_end(core->stderr_pipe);  // whatever it wrote before it was ended; then the end
}

// Ending a core that has exited on its own returns, and leaves the core's own
// exit code (0) rather than the 1 of a core that was ended.
TEST(EndCore, ACoreThatAlreadyExitedKeepsItsExitCode) {
  Result<LaunchedCore> core = launch_named(test_core_path().string(), "exit");
  ASSERT_TRUE(core.ok()) << core.error().text;
  const DWORD pid = ::GetProcessId(handle_of(core->process->process));
  HANDLE watcher = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(watcher, nullptr);
  read_to_end(core->stderr_pipe);
  ASSERT_EQ(::WaitForSingleObject(watcher, 10000), WAIT_OBJECT_0);  // a deadline, not a pause

  end_core(std::move(core->process));
  DWORD exit_code = 1;
  EXPECT_TRUE(::GetExitCodeProcess(watcher, &exit_code));
  EXPECT_EQ(exit_code, 0u);
  ::CloseHandle(watcher);
}

}  // namespace
}  // namespace orvane::platform
