// Faults of the service itself while a core runs: the service killed outright
// (SIGKILL; the unit's Restart=on-failure then starts it again), and a service
// that gets no processor time while its core writes (SIGSTOP, as on a machine
// too busy to run it). The core outlives the first and waits out the second;
// nothing the core wrote is lost, and the service answers afterwards.
// Linux only: they signal the service's process and read /proc of the cores.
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

class ServiceFaultTest : public LoadTest {
 protected:
  void SetUp() override {
    if (e2e::on_wine()) {
      GTEST_SKIP() << "signals and /proc of the cores are Linux's";
    }
    LoadTest::SetUp();
  }
};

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

  auto killed = service().signal_and_wait(SIGKILL, Deadline::in(WAIT_TIMEOUT));
  ASSERT_TRUE(killed.ok()) << killed.error().text;
  // The old service's process stays owned here until the end of the test: its
  // clean-up ends its process group, the core with it.
  std::unique_ptr<e2e::ServiceProcess> old_service = std::move(service_);
  auto restarted = e2e::ServiceProcess::start(workspace());
  ASSERT_TRUE(restarted.ok()) << restarted.error().text;
  service_ = std::move(*restarted);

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
  EXPECT_EQ(service().running_cores().size(), 1u);
  EXPECT_TRUE(e2e::process_running(core));
  EXPECT_EQ(send(Protocol::Http1, e2e::post("/stop")).status, 200);
  EXPECT_TRUE(no_cores_left());
}

// The service is stopped (SIGSTOP) while its core writes a megabyte of lines:
// the pipe fills and the core waits in its write. Clients that ask meanwhile
// wait too. Once the service runs again every one of them is answered, the
// core finishes, and the log ends with its last 100 lines, in order.
TEST_F(ServiceFaultTest, ACoreWaitsOnAFullPipeAndNothingIsLost) {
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

}  // namespace
}  // namespace orvane::load
