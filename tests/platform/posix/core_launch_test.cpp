// The POSIX core launch: the refusals every platform makes, failures of the
// system's calls as launch errors that leave no descriptor behind, the signal
// state a core starts with whatever its launcher had, and its standard output
// under the journal.
#include "platform/core_launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "script_core.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(LaunchCore, Refusals) {
  struct Case {
    std::string_view name;
    std::string program, arg, executable, want;
  };
  const std::string nul("a\0b", 3);
  const Case cases[] = {
      {"empty program", "", "x", "/bin/true", "program path has no file name"},
      {"program ends with a slash", "/bin/", "x", "/bin/true", "program path has no file name"},
      {"the file name is checked first", "dir/", nul, nul, "program path has no file name"},
      {"NUL in the program", "/bin/" + nul, "x", "/bin/true", "nul byte found in provided data"},
      {"NUL in the argument", "/bin/true", nul, "/bin/true", "nul byte found in provided data"},
      {"NUL in the executable", "/bin/true", "x", "/bin/" + nul, "nul byte found in provided data"},
      // A backslash is a character of a name here, not a separator.
      {"a name ending in a backslash", "core\\", "x", "/nonexistent/core\\",
       "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = open_descriptors();
    Result<LaunchedCore> launched =
        launch_core({.executable = c.executable, .program = c.program, .arg = c.arg});
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.error().text, c.want);
    EXPECT_EQ(open_descriptors(), before);
  }
}

// With no descriptor left to open, the pipe cannot be made: the launch says
// so and holds nothing.
TEST(LaunchCore, NoDescriptorLeftIsALaunchError) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  // The lowest free descriptor: with the soft limit there, nothing more opens.
  const int lowest_free = ::dup(STDIN_FILENO);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  const std::size_t before = open_descriptors();
  rlimit lowered = own;
  lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  Result<LaunchedCore> launched =
      launch_core({.executable = "/bin/true", .program = "/bin/true", .arg = ""});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error().text, "Too many open files (os error 24)");
  EXPECT_EQ(open_descriptors(), before);
}

// The launcher blocks signals and ignores some, as a service started as a
// shell's background job does; the core starts with an empty mask and every
// signal at its default but SIGPIPE, which it ignores.
TEST(LaunchCore, TheCoreStartsWithDefaultSignalsButSigpipeIgnored) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  sigset_t own_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &own_mask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction own_int {};
  struct sigaction own_quit {};
  ::sigaction(SIGINT, &ignore, &own_int);
  ::sigaction(SIGQUIT, &ignore, &own_quit);

  const std::string reported = run_script("exec grep -E '^Sig(Blk|Ign)' /proc/self/status >&2\n");
  ::sigaction(SIGINT, &own_int, nullptr);
  ::sigaction(SIGQUIT, &own_quit, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &own_mask, nullptr);
  EXPECT_EQ(reported, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000001000\n");
}

// Under the journal the service's standard output is the unit's stream, which
// carries the record's name: a core that shared it could print lines that
// read as the record. systemd names that stream in JOURNAL_STREAM (device and
// inode); naming the test's own standard output there makes it the journal's
// stream to the launch. The core then gets a journal stream of its own, or,
// with no journal on the machine to give one, no launch; never the service's.
TEST(LaunchCore, UnderTheJournalACoreNeverSharesTheServicesStandardOutput) {
  struct stat own {};
  ASSERT_EQ(::fstat(STDOUT_FILENO, &own), 0);
  const std::string own_stream = std::to_string(own.st_dev) + ":" + std::to_string(own.st_ino);
  const char* inherited = std::getenv("JOURNAL_STREAM");
  const std::optional<std::string> saved =
      inherited ? std::optional<std::string>(inherited) : std::nullopt;
  // The shell's own standard output, read before any redirection of its.
  constexpr std::string_view REPORT_STDOUT =
      "own=$(stat -L -c %d:%i /proc/$$/fd/1)\necho \"$own\" >&2\n";

  ::setenv("JOURNAL_STREAM", "0:0", 1);
  const std::string elsewhere = run_script(REPORT_STDOUT);
  ::setenv("JOURNAL_STREAM", own_stream.c_str(), 1);
  const std::string under_journal = run_script(REPORT_STDOUT);
  if (saved) {
    ::setenv("JOURNAL_STREAM", saved->c_str(), 1);
  } else {
    ::unsetenv("JOURNAL_STREAM");
  }

  EXPECT_EQ(elsewhere, own_stream + "\n") << "outside the journal the core shares it";
  EXPECT_NE(under_journal, own_stream + "\n");
  // No journal here: the launch says why. A journal: the core's own stream.
  const bool refused = under_journal.starts_with(
      "cannot open a journal stream for the core's standard output: ");
  const bool streamed = !under_journal.empty() &&
                        under_journal.find_first_not_of("0123456789:\n") == std::string::npos;
  EXPECT_TRUE(refused || streamed) << under_journal;
}

}  // namespace
}  // namespace orvane::platform
