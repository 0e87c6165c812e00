// Faults of the service itself while a core runs: the service killed outright
// (SIGKILL; the unit's Restart=on-failure then starts it again), a service
// that gets no processor time while its core writes (SIGSTOP, as on a machine
// too busy to run it), and a core that writes far more at once than its pipe
// holds. The core outlives the first and waits out the second; nothing the
// core wrote is lost, and the service answers throughout and afterwards.
// Under Wine the service is killed as a Linux process and started again with
// sc start (Wine's manager runs no recovery); the frozen service is Linux's
// only: under Wine the pipe is the Wine server's, and the core's wait on it
// shows nowhere a test can read.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/http1_client.h"
#include "clients/raw_connection.h"
#include "cores/core_scripts.h"
#include "harness/load_test.h"
#include "service/process_table.h"
#include "service/target.h"
#include "test_text.h"

namespace orvane::load {
namespace {

using e2e::RawConnection;

constexpr Millis WAIT_TIMEOUT{10000};

using ServiceFaultTest = LoadTest;

std::string wchan(pid_t pid) {
  return e2e::read_text_file("/proc/" + std::to_string(pid) + "/wchan");
}

// Killed with SIGKILL, the service takes nothing with it: its core keeps
// running, and a service started again answers. That service does not know
// the core: its log starts empty, `stop` leaves the core alone, and a start
// launches a core of its own beside it.
TEST_F(ServiceFaultTest, AServiceKilledAndStartedAgainLeavesTheCoreRunning) {
  Response started = send(
      Protocol::Http1,
      e2e::post("/start", e2e::start_body(core_path(e2e::core::EMIT_AND_WAIT), "before-kill\\n")));
  ASSERT_EQ(started.body, "");
  ASSERT_TRUE(
      e2e::wait_until(Deadline::in(WAIT_TIMEOUT), [&] { return logs() == "before-kill\n"; }));
  const std::vector<pid_t> cores = service().running_cores();
  ASSERT_EQ(cores.size(), 1u);
  const pid_t core = cores.front();

  // The old service's process stays owned here until the end of the test: its
  // clean-up ends its process group, the core with it.
  std::unique_ptr<e2e::ServiceProcess> old_service;
  if (e2e::on_wine()) {
    service().send_signal(SIGKILL);
    ASSERT_TRUE(e2e::wait_until(Deadline::in(WAIT_TIMEOUT), [&] { return !service().running(); }));
    auto restarted = service().start_again_under_scm();
    ASSERT_TRUE(restarted.ok()) << restarted.error().text;
  } else {
    auto killed = service().signal_and_wait(SIGKILL, Deadline::in(WAIT_TIMEOUT));
    ASSERT_TRUE(killed.ok()) << killed.error().text;
    old_service = std::move(service_);
    auto restarted = e2e::ServiceProcess::start(workspace());
    ASSERT_TRUE(restarted.ok()) << restarted.error().text;
    service_ = std::move(*restarted);
  }

  EXPECT_TRUE(e2e::process_running(core)) << "the core ended with its service";
  expect_serving();
  EXPECT_EQ(logs(), "");
  EXPECT_EQ(send(Protocol::Http1, e2e::post("/stop")).status, 200);
  EXPECT_TRUE(e2e::process_running(core)) << "the new service's stop ended a core it never started";

  Response again =
      send(Protocol::Http2, e2e::post("/start", e2e::start_body(core_path(e2e::core::EMIT_AND_WAIT),
                                                                "after-restart\\n")));
  EXPECT_EQ(again.body, "");
  EXPECT_TRUE(
      e2e::wait_until(Deadline::in(WAIT_TIMEOUT), [&] { return logs() == "after-restart\n"; }));
  // Under Wine every core of the workspace counts, the first one too.
  std::vector<pid_t> now_running = service().running_cores();
  std::erase(now_running, core);
  EXPECT_EQ(now_running.size(), 1u);
  EXPECT_TRUE(e2e::process_running(core));
  EXPECT_EQ(send(Protocol::Http1, e2e::post("/stop")).status, 200);
  ::kill(core, SIGKILL);  // the core nobody supervises any more
  EXPECT_TRUE(no_cores_left());
}

// The service is stopped (SIGSTOP) while its core writes a megabyte of lines:
// the pipe fills and the core waits in its write. Clients that ask meanwhile
// wait too. Once the service runs again every one of them is answered, the
// core finishes, and the log ends with its last 100 lines, in order.
TEST_F(ServiceFaultTest, ACoreWaitsOnAFullPipeAndNothingIsLost) {
  ORVANE_SKIP_ON_WINE("freezes the service's process and reads the core's wait in /proc");
  constexpr int LINES = 200000;
  constexpr int WAITING_CLIENTS = 20;
  Response started = send(
      Protocol::Http1, e2e::post("/start", e2e::start_body(core_path(e2e::core::COUNT_ON_RELEASE),
                                                           std::to_string(LINES))));
  ASSERT_EQ(started.body, "");
  ASSERT_TRUE(e2e::wait_until(Deadline::in(WAIT_TIMEOUT),
                              [&] { return !workspace().core_pids().empty(); }));
  const pid_t core = workspace().core_pids().front();

  service().send_signal(SIGSTOP);
  std::ofstream(workspace().root() / "release").close();
  // The core's `seq` fills the pipe and then waits for room in it.
  pid_t writer = 0;
  ASSERT_TRUE(e2e::wait_until(Deadline::in(WAIT_TIMEOUT), [&] {
    for (pid_t child : e2e::children_of(core)) {
      if (wchan(child).ends_with("pipe_write")) {  // anon_pipe_write on newer kernels
        writer = child;
        return true;
      }
    }
    return false;
  })) << "the core never waited on a full pipe";
  std::vector<RawConnection> waiting;
  const std::string ping = e2e::serialize_http1(e2e::get("/ping"));
  for (int i = 0; i < WAITING_CLIENTS; ++i) {
    auto connection = RawConnection::open();
    ASSERT_TRUE(connection.ok()) << connection.error().text;
    ASSERT_TRUE(connection->send_all(ping, Deadline::in(WAIT_TIMEOUT)));
    waiting.push_back(std::move(*connection));
  }
  EXPECT_TRUE(e2e::process_running(writer)) << "the writer did not wait";
  service().send_signal(SIGCONT);

  for (RawConnection& connection : waiting) {
    e2e::Http1Reader reader(connection);
    auto answer = reader.read_response(Deadline::in(WAIT_TIMEOUT));
    ASSERT_TRUE(answer.ok()) << answer.error().text;
    EXPECT_EQ(answer->body, "pong");
  }
  ASSERT_TRUE(e2e::wait_until(Deadline::in(Millis{60000}), [&] {
    return !workspace().emitted_pids().empty();
  })) << "the core never finished writing";
  std::vector<std::string> want;
  for (int n = LINES - 99; n <= LINES; ++n) {
    want.push_back(std::to_string(n));
  }
  std::string seen;
  EXPECT_TRUE(e2e::wait_until(Deadline::in(WAIT_TIMEOUT),
                              [&] {
                                seen = logs();
                                return e2e::lines_of(seen) == want;
                              }))
      << "the log ends \"" << seen.substr(seen.size() - std::min<std::size_t>(seen.size(), 60))
      << "\"";
  EXPECT_EQ(send(Protocol::Http1, e2e::post("/stop")).status, 200);
  EXPECT_TRUE(no_cores_left());
}

// A core writes far more at once than its pipe holds, numbered lines in one
// burst, while clients keep asking: every ping is answered while the service
// reads, every log reply holds consecutive lines, and the log ends with the
// burst's last 100 lines. Unlike the frozen service above this runs under
// Wine too: it is the full pipe that Wine can show.
TEST_F(ServiceFaultTest, ABurstFarBeyondThePipeLosesNothingAndPingsAreAnswered) {
  constexpr int LINES = 2000000;  // about 15 MB
  Response started =
      send(Protocol::Http1, e2e::post("/start", e2e::start_body(core_path(e2e::core::COUNT_LINES),
                                                                std::to_string(LINES))));
  ASSERT_EQ(started.body, "");
  std::vector<std::string> want;
  for (int n = LINES - 99; n <= LINES; ++n) {
    want.push_back(std::to_string(n));
  }
  const Deadline deadline = Deadline::in(Millis{120000});
  int answered = 0;
  std::vector<std::string> seen;
  while (seen != want) {
    ASSERT_FALSE(deadline.passed()) << "the burst's last line never reached the log";
    for (Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
      ASSERT_EQ(send(protocol, e2e::get("/ping")).body, "pong");
      ++answered;
    }
    seen = e2e::lines_of(logs());
    for (std::size_t i = 1; i < seen.size(); ++i) {
      ASSERT_EQ(std::stol(seen[i]), std::stol(seen[i - 1]) + 1)
          << "a line lost or out of order after " << seen[i - 1];
    }
  }
  report_figure("pings answered while the burst was read", std::to_string(answered));
  EXPECT_EQ(send(Protocol::Http1, e2e::post("/stop")).status, 200);
  EXPECT_TRUE(no_cores_left());
}

}  // namespace
}  // namespace orvane::load
