// Which core paths `start` accepts: only files whose canonical directory is the
// service's own directory or beneath it. A refused path is told in a 200 reply
// and leaves the running core alone.
#include <gtest/gtest.h>

#include <string>

#include "core_scripts.h"
#include "process_table.h"
#include "service_test.h"

namespace orvane::e2e {
namespace {

constexpr std::string_view REFUSED =
    "Security: Core executable must be in the same directory as Helper Service. Path rejected: ";
constexpr std::string_view NOT_CANONICAL =
    "Path validation error: Failed to canonicalize core path: ";
constexpr std::string_view NO_SUCH_FILE = "No such file or directory (os error 2)";

class PathValidationTest : public ServiceTest {
 protected:
  // "@SVC@" and "@ROOT@" stand for the service's directory and the workspace.
  std::string expand(std::string_view text) {
    std::string out(text);
    for (auto [marker, value] :
         {std::pair<std::string, std::string>{"@SVC@", workspace().service_dir()},
          {"@ROOT@", workspace().root()}}) {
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
    auto after = service().running_cores();
    ASSERT_EQ(after.size(), 1u);
    if (!before.empty()) {
      EXPECT_NE(after.front(), before.front());
      EXPECT_FALSE(process_running(before.front()));
    }
  }
}

TEST_P(PathValidationTest, OtherPathsAreRefusedAndTheRunningCoreKeepsRunning) {
  struct Case {
    std::string_view name, path;
    std::string reply;
  } cases[] = {
      {"system program", "/bin/sh", std::string(REFUSED) + "/bin/sh"},
      {"sibling directory sharing a prefix", "../svc2/sleeper.sh",
       std::string(REFUSED) + "../svc2/sleeper.sh"},
      {"directory beside it", "@ROOT@/outside/sleeper.sh",
       std::string(REFUSED) + "@ROOT@/outside/sleeper.sh"},
      {"link inside pointing outside", "link_out.sh", std::string(REFUSED) + "link_out.sh"},
      {"the service's own directory", "@SVC@", std::string(REFUSED) + "@SVC@"},
      {"current directory", ".", std::string(REFUSED) + "."},
      {"missing file", "missing.sh", std::string(NOT_CANONICAL) + std::string(NO_SUCH_FILE)},
      {"missing directory on the way", "nodir/sleeper.sh",
       std::string(NOT_CANONICAL) + std::string(NO_SUCH_FILE)},
      {"file used as a directory", "sleeper.sh/x",
       std::string(NOT_CANONICAL) + "Not a directory (os error 20)"},
      {"empty path", "", std::string(NOT_CANONICAL) + std::string(NO_SUCH_FILE)},
      {"bare name found only on PATH", core::ONLY_ON_PATH,
       std::string(NOT_CANONICAL) + std::string(NO_SUCH_FILE)},
      {"file system root", "/", "Path validation error: Failed to get core directory"},
      {"NUL byte", std::string_view("sleeper.sh\0x", 12),
       std::string(NOT_CANONICAL) + "file name contained an unexpected NUL byte"},
  };
  ASSERT_EQ(start_core(core::SLEEPER), "");
  const pid_t running = only_running_core();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(start_core(expand(c.path)), expand(c.reply));
    EXPECT_EQ(service().running_cores(), std::vector<pid_t>{running});
  }
  // A refusal is only a reply: nothing reaches the log.
  EXPECT_EQ(logs(), "");
}

INSTANTIATE_TEST_SUITE_P(AllProtocols, PathValidationTest, ::testing::ValuesIn(ALL_PROTOCOLS),
                         protocol_param_name);

}  // namespace
}  // namespace orvane::e2e
