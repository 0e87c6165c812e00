// The fixture of the fault and load tests: one workspace and one service
// process per test, as in the end-to-end tests, started with a descriptor
// limit high enough for a thousand connections on each side; and what the tests
// measure of the service from /proc: memory, descriptors, threads, children.
// Figures go to standard output as "[  FIGURE  ] name: value" lines and to the
// test's XML properties; they are measurements, not assertions.
// On the Wine target (target.h) the service is the Windows executable under
// Wine's service manager: /proc then shows the Wine process that runs it, whose
// memory and threads are the service's own; see descriptors_counted().
// Used from the test's thread, except MemorySampler's own thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clients/http_client.h"
#include "clients/http_message.h"
#include "deadline.h"
#include "service/service_process.h"
#include "service/workspace.h"

namespace orvane::load {

using e2e::Deadline;
using e2e::Millis;
using e2e::Protocol;
using e2e::Request;
using e2e::Response;

// Whether the service under test is built with AddressSanitizer (the tests
// are built as it is), which maps its shadow and allocator regions as it goes
// and keeps freed blocks in quarantine: its memory figures are its own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
inline constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
inline constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// The sizes of the runs: small enough for CI by default; ORVANE_LOAD_SIZE=full
// (scripts/load-test) selects the full figures.
bool full_size();

// Descriptors the tests need: the test process holds every client connection,
// the service the other end of each. Both get at least this soft limit.
std::uint64_t descriptors_needed();

// Raises this process's soft RLIMIT_NOFILE to `wanted` (and the hard limit, if
// allowed and needed); the service inherits it. Returns the soft limit reached.
std::uint64_t raise_descriptor_limit(std::uint64_t wanted);

// Whether descriptor counts say anything about the service. Under Wine its
// sockets and pipes are held by wineserver; its process holds only Wine's own
// pipes, a few per thread, so there only the thread counts are compared.
bool descriptors_counted();

// What /proc says about one process.
struct ProcessFigures {
  std::uint64_t rss_kib = 0;   // VmRSS
  std::uint64_t peak_kib = 0;  // VmHWM: the peak resident set since the start
  int threads = 0;             // all but the blocking and record threads, which come and go
  int descriptors = 0;
};
ProcessFigures read_process_figures(pid_t pid);

// The figures once the descriptor and thread counts have stopped changing
// (closing connections linger briefly): the same 5 times in a row, 50 ms apart.
ProcessFigures settled_figures(pid_t pid, Millis timeout = Millis{10000});

// Waits until the process has `descriptors` descriptors (where counted) and
// `threads` threads (connections and reader threads end a little after the
// replies), and returns the figures last read.
ProcessFigures wait_for_counts(pid_t pid, int descriptors, int threads,
                               Millis timeout = Millis{10000});

// Samples VmRSS every 10 ms on its own thread until stopped or destroyed.
class MemorySampler {
 public:
  explicit MemorySampler(pid_t pid);
  ~MemorySampler();
  void stop();
  std::uint64_t max_rss_kib() const { return max_rss_kib_; }
  int samples() const { return samples_; }

 private:
  pid_t pid_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> max_rss_kib_{0};
  std::atomic<int> samples_{0};
  std::thread thread_;
};

// One figure of the run, as a line on standard output and an XML property.
void report_figure(std::string_view name, const std::string& value);
std::string mib(std::uint64_t kib);

class LoadTest : public ::testing::Test {
 protected:
  // Under Wine, also starts and stops one core first: Wine makes a thread of
  // its own at the service's first process launch and keeps it, which would
  // otherwise count as a thread left behind by the test.
  void SetUp() override;
  // Reports the service's peak resident set (VmHWM) under the test.
  void TearDown() override;

  e2e::Workspace& workspace() { return *workspace_; }
  e2e::ServiceProcess& service() { return *service_; }
  pid_t service_pid() const { return service_->pid(); }

  // One request on a fresh connection; status 0 (and a failure) if it failed.
  Response send(Protocol protocol, const Request& request);
  // A `ping` on a fresh connection over each protocol answers "pong".
  void expect_serving();
  // Waits until the service is back to the thread count and (where counted)
  // the descriptor count of `baseline`, expects it to be, and returns the
  // figures last read.
  ProcessFigures expect_back_to(const ProcessFigures& baseline);
  std::string logs();

  // The path of a core of core_scripts.h as the service takes it.
  std::string core_path(std::string_view name) const { return workspace_->core_path(name); }
  // Under Wine a core's Linux process outlives its Windows end by a moment, so
  // on that target these wait (with a deadline) for what Linux shows at once:
  // the running cores once at most `count` are left, and no core at all.
  std::vector<pid_t> running_cores_once_at_most(std::size_t count);
  bool no_cores_left();

  std::unique_ptr<e2e::Workspace> workspace_;
  std::unique_ptr<e2e::ServiceProcess> service_;
};

}  // namespace orvane::load
