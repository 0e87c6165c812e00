// Which core paths `start` accepts: only files whose canonical directory is the
// service's own directory or beneath it. A refused path is told in a 200 reply
// and leaves the running core alone.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "cores/core_scripts.h"
#include "service/process_table.h"
#include "service/service_test.h"

namespace orvane::e2e {
namespace {

constexpr std::string_view REFUSED =
    "Security: Core executable must be in the same directory as Helper Service. Path rejected: ";
// The refusal that repeats the path as it was sent.
constexpr std::string_view REFUSED_AS_SENT = "@REFUSED@";
constexpr std::string_view NOT_CANONICAL =
    "Path validation error: Failed to canonicalize core path: ";

class PathValidationTest : public ServiceTest {
 protected:
  // "@SVC@" and "@ROOT@" stand for the service's directory and the workspace,
  // as the service names them; any other relative path is relative to the
  // service's directory.
  std::string expand(std::string_view text) {
    const std::string root =
        on_wine() ? windows_path(workspace().root()) : workspace().root().string();
    std::string out = text.starts_with('@') ? std::string(text) : workspace().core_path(text);
    for (auto [marker, value] :
         {std::pair<std::string, std::string>{"@SVC@", workspace().service_dir_text()},
          {"@ROOT@", root}}) {
      for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker)) {
        out.replace(at, marker.size(), value);
      }
    }
    return out;
  }
};

TEST_P(PathValidationTest, CoresInTheServiceDirectoryTreeAreLaunched) {
  struct Case {
    std::string_view name, path;
  } cases[] = {
      {"bare file name", "sleeper.sh"},
      {"relative with dot", "./sleeper.sh"},
      {"absolute", "@SVC@/sleeper.sh"},
      {"subdirectory at depth", "sub/deep/sleeper.sh"},
      {"parent segments leading back", "sub/deep/../../sleeper.sh"},
      {"through the parent directory", "../svc/sleeper.sh"},
      {"doubled separators", "@SVC@//sub/./deep//sleeper.sh"},
      {"link from elsewhere into the directory", "@ROOT@/outside/link_in.sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = service().running_cores();
    EXPECT_EQ(start_core(expand(c.path)), "");
    auto after = settled_cores(1);
    ASSERT_EQ(after.size(), 1u);
    if (!before.empty()) {
      EXPECT_NE(after.front(), before.front());
      EXPECT_TRUE(core_ended(before.front()));
    }
  }
}

TEST_P(PathValidationTest, OtherPathsAreRefusedAndTheRunningCoreKeepsRunning) {
  const std::string NO_SUCH_FILE = os_error_text(2);
  const std::string_view SYSTEM_PROGRAM = on_wine() ? "C:\\windows\\system32\\sc.exe" : "/bin/sh";
  struct Case {
    std::string_view name, path;
    std::string reply;
  } cases[] = {
      {"system program", SYSTEM_PROGRAM, std::string(REFUSED_AS_SENT)},
      {"sibling directory sharing a prefix", "../svc2/sleeper.sh", std::string(REFUSED_AS_SENT)},
      {"directory beside it", "@ROOT@/outside/sleeper.sh", std::string(REFUSED_AS_SENT)},
      {"link inside pointing outside", "link_out.sh", std::string(REFUSED_AS_SENT)},
      {"the service's own directory", "@SVC@", std::string(REFUSED_AS_SENT)},
      {"current directory", ".", std::string(REFUSED_AS_SENT)},
      {"missing file", "missing.sh", std::string(NOT_CANONICAL) + std::string(NO_SUCH_FILE)},
      {"missing directory on the way", "nodir/sleeper.sh",
       std::string(NOT_CANONICAL) + (on_wine() ? "Path not found. (os error 3)" : NO_SUCH_FILE)},
      {"file used as a directory", "sleeper.sh/x", std::string(NOT_CANONICAL) + os_error_text(20)},
      // Windows cannot make an empty name a full path, and says so without an
      // error code: the service reports it as an invalid name.
      {"empty path", "",
       std::string(NOT_CANONICAL) + (on_wine() ? "Invalid name. (os error 123)" : NO_SUCH_FILE)},
      {"bare name found only on PATH", core::ONLY_ON_PATH,
       std::string(NOT_CANONICAL) + std::string(NO_SUCH_FILE)},
      {"file system root", "/", "Path validation error: Failed to get core directory"},
      {"NUL byte", std::string_view("sleeper.sh\0x", 12),
       std::string(NOT_CANONICAL) + (on_wine() ? "strings passed to WinAPI cannot contain NULs"
                                               : "file name contained an unexpected NUL byte")},
  };
  ASSERT_EQ(start_core(core::SLEEPER), "");
  const pid_t running = only_running_core();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sent = expand(c.path);
    EXPECT_EQ(start_core(sent), c.reply == REFUSED_AS_SENT ? std::string(REFUSED) + sent : c.reply);
    EXPECT_EQ(service().running_cores(), std::vector<pid_t>{running});
  }
  // A refusal is only a reply: nothing reaches the log.
  EXPECT_EQ(logs(), "");
}

// A client may name its core through a link in a directory of its own and
// repoint the link once the check has passed. The file that runs is the one
// that was checked, so the program outside never runs.
TEST_P(PathValidationTest, ALinkRepointedAfterTheCheckCannotRedirectTheLaunch) {
  ORVANE_SKIP_ON_WINE("repointing links through Wine is too slow to race the check");
  namespace fs = std::filesystem;
  const fs::path own = workspace().root() / "outside" / "own";
  fs::create_directories(own);
  const fs::path link = own / "core.sh";
  const fs::path intruded = workspace().root() / "intruded";
  {
    std::ofstream intruder(own / "intruder.sh");
    intruder << "#!/bin/sh\ntouch '" << intruded.string() << "'\n";
  }
  fs::permissions(own / "intruder.sh", fs::perms(0755));
  const fs::path accepted = workspace().root() / "svc" / core::SLEEPER;
  fs::create_symlink(accepted, link);

  // Flips the link between the accepted core and the intruder, each time by
  // renaming a new link over it, so that the name always resolves.
  std::atomic<bool> done = false;
  std::thread flipper([&] {
    const fs::path next = own / "next";
    for (bool outside = true; !done; outside = !outside) {
      std::error_code ec;
      fs::remove(next, ec);
      fs::create_symlink(outside ? own / "intruder.sh" : accepted, next, ec);
      fs::rename(next, link, ec);
    }
  });
  int launched = 0;
  for (int i = 0; i < 150; ++i) {
    const std::string reply = start_core(link.string());
    if (reply.empty()) {
      ++launched;
    } else if (!reply.starts_with(REFUSED)) {
      ADD_FAILURE() << reply;
    }
  }
  done = true;
  flipper.join();
  EXPECT_GT(launched, 0);
  stop_core();
  EXPECT_FALSE(fs::exists(intruded));
}

INSTANTIATE_TEST_SUITE_P(AllProtocols, PathValidationTest, ::testing::ValuesIn(ALL_PROTOCOLS),
                         protocol_param_name);

}  // namespace
}  // namespace orvane::e2e
