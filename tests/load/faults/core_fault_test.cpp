// Cores that misbehave: one whose child keeps its standard error open after
// the core has ended, one that exits at once, one that ignores SIGTERM. The
// service ends what it started, leaves no zombie, thread or descriptor behind
// and keeps serving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cores/core_scripts.h"
#include "harness/load_test.h"
#include "service/process_table.h"
#include "service/target.h"
#include "test_text.h"

namespace orvane::load {
namespace {

constexpr Millis WAIT_TIMEOUT{5000};

class CoreFaultTest : public LoadTest {
 protected:
  std::string start_core(std::string_view path, Protocol protocol = Protocol::Http1) {
    Response response = send(protocol, e2e::post("/start", e2e::start_body(path, "")));
    EXPECT_EQ(response.status, 200);
    return response.body;
  }
  void stop_core(Protocol protocol = Protocol::Http1) {
    Response response = send(protocol, e2e::post("/stop"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
  }
  bool logs_contain(std::string_view line) {
    return e2e::wait_until(Deadline::in(WAIT_TIMEOUT), [&] {
      return logs().find(std::string(line) + "\n") != std::string::npos;
    });
  }
};

// Whether the process ignores `signal_number`, from the SigIgn mask in /proc.
bool ignores(pid_t pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigIgn:")) {
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (signal_number - 1)) & 1;
    }
  }
  return false;
}

TEST_F(CoreFaultTest, AChildHoldingTheStreamKeepsOnlyItsReaderAlive) {
  ORVANE_SKIP_ON_WINE(
      "the core is a shell script whose background child keeps its standard error open");
  const ProcessFigures baseline = settled_figures(service_pid());
  ASSERT_EQ(start_core(e2e::core::SPAWN_CHILD), "");
  ASSERT_TRUE(logs_contain("core-line"));
  ASSERT_TRUE(e2e::wait_until(Deadline::in(WAIT_TIMEOUT),
                              [&] { return workspace().core_pids().size() == 2; }));
  const pid_t core = workspace().core_pids()[0];
  const pid_t child = workspace().core_pids()[1];

  // The stop ends the core and does not wait for the stream to end.
  stop_core();
  EXPECT_FALSE(e2e::process_running(core));
  EXPECT_TRUE(e2e::process_running(child));
  EXPECT_TRUE(service().all_children().empty());
  // The reader goes on with the child's stream: one thread, one descriptor.
  ProcessFigures held =
      wait_for_counts(service_pid(), baseline.descriptors + 1, baseline.threads + 1);
  EXPECT_EQ(held.threads, baseline.threads + 1);
  EXPECT_EQ(held.descriptors, baseline.descriptors + 1);

  // Cores come and go meanwhile, and the child's late line still arrives.
  ASSERT_EQ(start_core(e2e::core::SLEEPER, Protocol::Http2), "");
  stop_core(Protocol::Http2);
  std::ofstream(workspace().root() / "release").put('\n');
  EXPECT_TRUE(logs_contain("orphan-line"));

  // The child was handed to this process when its core ended.
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  expect_back_to(baseline);
  EXPECT_TRUE(service().all_children().empty());
}

TEST_F(CoreFaultTest, CoresThatExitAtOnceLeaveNothingBehind) {
  ORVANE_SKIP_ON_WINE(
      "it counts zombies and descriptors; what an ended Windows core could leave behind is a "
      "handle, which Linux cannot see");
  const int starts = full_size() ? 2000 : 200;
  const ProcessFigures baseline = settled_figures(service_pid());
  for (int i = 0; i < starts; ++i) {
    ASSERT_EQ(start_core(e2e::core::EXIT_NOW, i % 2 == 0 ? Protocol::Http1 : Protocol::Http2), "");
  }
  // Only the core recorded last may wait to be reaped.
  EXPECT_LE(service().all_children().size(), 1u);
  stop_core();
  EXPECT_TRUE(service().all_children().empty());
  expect_back_to(baseline);
  report_figure("cores that exited at once", std::to_string(starts));
  expect_serving();
}

TEST_F(CoreFaultTest, ACoreThatIgnoresSigtermIsEndedAnyway) {
  ORVANE_SKIP_ON_WINE(
      "there is no SIGTERM; a core is ended with TerminateProcess, which it cannot ignore");
  // Ended by a stop, and by a start that replaces it.
  ASSERT_EQ(start_core(e2e::core::IGNORES_TERM), "");
  pid_t core = 0;
  ASSERT_TRUE(e2e::wait_until(Deadline::in(WAIT_TIMEOUT), [&] {
    auto cores = service().running_cores();
    core = cores.size() == 1 ? cores.front() : 0;
    return core != 0 && ignores(core, SIGTERM);
  })) << "the core does not ignore SIGTERM";
  stop_core();
  EXPECT_FALSE(e2e::process_running(core));
  EXPECT_TRUE(service().all_children().empty());

  ASSERT_EQ(start_core(e2e::core::IGNORES_TERM), "");
  ASSERT_TRUE(e2e::wait_until(Deadline::in(WAIT_TIMEOUT), [&] {
    auto cores = service().running_cores();
    core = cores.size() == 1 ? cores.front() : 0;
    return core != 0 && ignores(core, SIGTERM);
  }));
  ASSERT_EQ(start_core(e2e::core::SLEEPER), "");
  EXPECT_FALSE(e2e::process_running(core));
  EXPECT_EQ(service().all_children().size(), 1u);
  stop_core();
  EXPECT_TRUE(service().all_children().empty());
}

}  // namespace
}  // namespace orvane::load
