// A machine that runs out of things while a core runs: the service's
// descriptors all taken by clients, and a reader thread that cannot be made.
// The limits are lowered on the running service (prlimit), as an
// administrator's limit or a busy machine would leave them. The service
// refuses what it must, answers again once it can, and never loses track of
// its core. Linux only: Windows has no per-process limit to lower on either.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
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

class ResourceExhaustionTest : public LoadTest {
 protected:
  void SetUp() override {
    if (e2e::on_wine()) {
      GTEST_SKIP() << "Windows has no per-process descriptor or address space limit to lower";
    }
    LoadTest::SetUp();
  }

  // Starts a core that writes `line` and runs on; returns its pid.
  pid_t start_emitting(const std::string& line) {
    Response started = send(
        Protocol::Http1,
        e2e::post("/start", e2e::start_body(core_path(e2e::core::EMIT_AND_WAIT), line + "\\n")));
    EXPECT_EQ(started.body, "");
    EXPECT_TRUE(e2e::wait_until(Deadline::in(WAIT_TIMEOUT), [&] {
      return logs().find(line + "\n") != std::string::npos;
    })) << "the core's line never showed";
    const std::vector<pid_t> cores = service().running_cores();
    EXPECT_EQ(cores.size(), 1u);
    return cores.empty() ? 0 : cores.front();
  }

  // Sets the service's soft limit; the hard one stays, so it can be raised again.
  void set_soft_limit(int resource, rlim_t soft) {
    rlimit limit{};
    ASSERT_EQ(::prlimit(service_pid(), static_cast<__rlimit_resource>(resource), nullptr, &limit),
              0);
    limit.rlim_cur = soft;
    ASSERT_EQ(::prlimit(service_pid(), static_cast<__rlimit_resource>(resource), &limit, nullptr),
              0)
        << std::strerror(errno);
  }
};

std::uint64_t vm_size_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) {
      return std::stoull(line.substr(7));
    }
  }
  return 0;
}

// Clients take every descriptor the service may open: it accepts no more
// (the next client waits in the listen queue), its core runs on untouched,
// and once the clients go it answers the one that waited, then everyone.
TEST_F(ResourceExhaustionTest, DescriptorsTakenByClientsComeBackAndTheCoreIsKept) {
  constexpr int SPARE = 8;
  constexpr int CLIENTS = 64;
  const pid_t core = start_emitting("before-exhaustion");
  const ProcessFigures baseline = settled_figures(service_pid());
  rlimit original{};
  ASSERT_EQ(::prlimit(service_pid(), RLIMIT_NOFILE, nullptr, &original), 0);
  set_soft_limit(RLIMIT_NOFILE, static_cast<rlim_t>(baseline.descriptors + SPARE));

  // Each takes one descriptor once accepted; the rest wait to be accepted.
  std::vector<RawConnection> holders;
  for (int i = 0; i < CLIENTS; ++i) {
    auto connection = RawConnection::open();
    ASSERT_TRUE(connection.ok()) << connection.error().text;
    holders.push_back(std::move(*connection));
  }
  ASSERT_TRUE(e2e::wait_until(Deadline::in(WAIT_TIMEOUT), [&] {
    return read_process_figures(service_pid()).descriptors >= baseline.descriptors + SPARE;
  })) << "the clients never took the service's descriptors";

  // A ping now waits: nothing can accept it.
  auto waiting = RawConnection::open();
  ASSERT_TRUE(waiting.ok()) << waiting.error().text;
  ASSERT_TRUE(
      waiting->send_all(e2e::serialize_http1(e2e::get("/ping")), Deadline::in(WAIT_TIMEOUT)));
  EXPECT_TRUE(service().running());
  EXPECT_TRUE(e2e::process_running(core));

  // The clients go; the waiting ping is answered, and so are new ones.
  holders.clear();
  e2e::Http1Reader reader(*waiting);
  auto answer = reader.read_response(Deadline::in(WAIT_TIMEOUT));
  ASSERT_TRUE(answer.ok()) << "the ping that waited: " << answer.error().text;
  EXPECT_EQ(answer->body, "pong");
  waiting->close();
  expect_serving();

  // The same core, still known: its line is there and stop ends it.
  EXPECT_EQ(service().running_cores(), std::vector<pid_t>{core});
  EXPECT_NE(logs().find("before-exhaustion\n"), std::string::npos);
  EXPECT_EQ(send(Protocol::Http2, e2e::post("/stop")).status, 200);
  EXPECT_TRUE(no_cores_left());
  EXPECT_FALSE(e2e::process_running(core));

  ASSERT_EQ(::prlimit(service_pid(), RLIMIT_NOFILE, &original, nullptr), 0);
  start_emitting("after-exhaustion");
}

// No address space is left for a thread's stack when the core's standard
// error reader is to start: the start reply names the failure, the core just
// launched is ended (nobody would read its output), the failure is in the log,
// and once memory is there again the next start works. The fresh service has
// no blocking thread yet and cannot make one either, so the start also shows
// that such a start runs on the worker that read it and is still answered.
TEST_F(ResourceExhaustionTest, AReaderThreadThatCannotBeMadeFailsTheStartCleanly) {
  if (UNDER_ADDRESS_SANITIZER) {
    GTEST_SKIP() << "AddressSanitizer needs address space of its own as the service runs";
  }
  rlimit stack{};
  ::getrlimit(RLIMIT_STACK, &stack);
  // A thread's stack is the stack limit (8 MiB by default): with 1 MiB of
  // address space to spare, no thread can be made, but a small process can.
  constexpr std::uint64_t SPARE_KIB = 1024;
  if (stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur / 1024 < 2 * SPARE_KIB) {
    GTEST_SKIP() << "the stack limit is too small for a thread to outgrow the spare space";
  }
  // No thread of this fresh service has ended yet, so none left a stack in
  // the thread library's cache for the reader to take without asking.
  rlimit original{};
  ASSERT_EQ(::prlimit(service_pid(), RLIMIT_AS, nullptr, &original), 0);
  set_soft_limit(RLIMIT_AS, (vm_size_kib(service_pid()) + SPARE_KIB) * 1024);

  Response refused =
      send(Protocol::Http1,
           e2e::post("/start", e2e::start_body(core_path(e2e::core::EMIT_AND_WAIT), "unread\\n")));
  ASSERT_TRUE(::prlimit(service_pid(), RLIMIT_AS, &original, nullptr) == 0);
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body,
            std::string(std::strerror(EAGAIN)) + " (os error " + std::to_string(EAGAIN) + ")");
  EXPECT_TRUE(no_cores_left()) << "the core without a reader runs on";
  const std::vector<std::string> entries = e2e::lines_of(logs());
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), refused.body) << "the failure is not the log's last entry";
  expect_serving();

  start_emitting("next-core");
  EXPECT_EQ(send(Protocol::Http1, e2e::post("/stop")).status, 200);
  EXPECT_TRUE(no_cores_left());
}

}  // namespace
}  // namespace orvane::load
