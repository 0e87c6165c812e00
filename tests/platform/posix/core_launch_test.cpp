// The POSIX core launch: the refusals every platform makes, failures of the
// system's calls as launch errors that leave no descriptor behind, and the
// signal state a core starts with whatever its launcher had.
#include "platform/core_launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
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

}  // namespace
}  // namespace orvane::platform
