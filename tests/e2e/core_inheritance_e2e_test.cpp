// What a core inherits from the service on Linux, row by row as the table
// "What a core inherits" in docs/hardening.md states it, read from the core's
// own records in /proc; and a core that goes on writing to its standard error
// after the service has ended. The cores are ordinary scripts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clients/http_client.h"
#include "clients/raw_connection.h"
#include "cores/core_scripts.h"
#include "deadline.h"
#include "service/process_table.h"
#include "service/service_process.h"
#include "service/target.h"
#include "service/workspace.h"
#include "test_text.h"

namespace orvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr Millis PROMPT_EXIT{2000};
constexpr Millis CORE_TIMEOUT{5000};
// The keeps_logging core writes for 4 s; it has until then and as long again.
constexpr int LOGGING_LINES = 40;
constexpr Millis LOGGING_TIMEOUT{20000};

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path proc(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

// The value of one "Name:\tvalue" row of /proc/PID/status.
std::string status_row(pid_t pid, std::string_view name) {
  std::istringstream in(file_text(proc(pid) / "status"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(std::string(name) + ":")) {
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
  }
  return "(no " + std::string(name) + ")";
}

// Field `number` (counted from 1, as proc(5) does) of /proc/PID/stat.
std::string stat_field(pid_t pid, int number) {
  const std::string text = file_text(proc(pid) / "stat");
  std::istringstream in(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int at = 3; at <= number && in >> field; ++at) {
  }
  return field;
}

// "soft hard" of the open-file limit.
std::string open_file_limit(pid_t pid) {
  std::istringstream in(file_text(proc(pid) / "limits"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Max open files")) {
      std::istringstream values(line.substr(std::string_view("Max open files").size()));
      std::string soft;
      std::string hard;
      values >> soft >> hard;
      return soft + " " + hard;
    }
  }
  return "(no limit row)";
}

std::string descriptors(pid_t pid) {
  std::vector<int> numbers;
  for (const auto& entry : fs::directory_iterator(proc(pid) / "fd")) {
    numbers.push_back(std::stoi(entry.path().filename().string()));
  }
  std::sort(numbers.begin(), numbers.end());
  std::string text;
  for (int number : numbers) {
    text += (text.empty() ? "" : " ") + std::to_string(number);
  }
  return text;
}

std::string link_target(const fs::path& link) {
  std::error_code ec;
  return fs::read_symlink(link, ec).string();
}

// The environment, one variable a line, sorted; without NOTIFY_SOCKET when
// asked.
std::string environment(pid_t pid, bool without_notify_socket = false) {
  const std::string text = file_text(proc(pid) / "environ");
  std::vector<std::string> variables;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\0', at);
    std::string variable = text.substr(at, end - at);
    if (!(without_notify_socket && variable.starts_with("NOTIFY_SOCKET="))) {
      variables.push_back(std::move(variable));
    }
    at = end == std::string::npos ? text.size() : end + 1;
  }
  std::sort(variables.begin(), variables.end());
  std::string joined;
  for (const std::string& variable : variables) {
    joined += variable + "\n";
  }
  return joined;
}

// The "se.slice" row of a thread's scheduling record; nothing where the
// kernel does not show it.
std::optional<std::string> time_slice(const fs::path& sched_file) {
  std::istringstream in(file_text(sched_file));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("se.slice")) {
      return line.substr(line.find(':') + 1);
    }
  }
  return std::nullopt;
}

class CoreInheritanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_SKIP_ON_WINE("Linux's process records; scripts/test-windows checks sc stop");
    ASSERT_FALSE(port_accepts_connections()) << "port 47890 is already served by another process";
    auto workspace = Workspace::create();
    ASSERT_TRUE(workspace.ok()) << workspace.error().text;
    workspace_ = std::move(*workspace);
  }

  void start_service(ServiceOptions options = {}) {
    auto service = ServiceProcess::start(*workspace_, std::move(options));
    ASSERT_TRUE(service.ok()) << service.error().text;
    service_ = std::move(*service);
  }

  // Starts the core and returns its pid once it runs; with `program`, once
  // it runs that program.
  pid_t start_core(std::string_view core, std::string_view arg, std::string_view program = "") {
    auto started = send_request(Protocol::Http1, post("/start", start_body(core, arg)));
    EXPECT_TRUE(started.ok() && started->body.empty())
        << (started.ok() ? started->body : started.error().text);
    pid_t pid = 0;
    wait_until(Deadline::in(CORE_TIMEOUT), [&] {
      const std::vector<pid_t> cores = service_->running_cores();
      pid = cores.size() == 1 ? cores.front() : 0;
      return pid != 0 &&
             (program.empty() || file_text(proc(pid) / "comm") == std::string(program) + "\n");
    });
    EXPECT_NE(pid, 0) << "the core did not start";
    return pid;
  }

  std::unique_ptr<Workspace> workspace_;
  std::unique_ptr<ServiceProcess> service_;
};

// The service is started as a shell's background job would start it (SIGINT
// and SIGQUIT ignored) with a mask and a limit of its own, so that every row
// shows a choice, not a coincidence.
TEST_F(CoreInheritanceTest, ACoreGetsWhatTheTableSays) {
  ServiceOptions options;
  options.ignored_signals = {SIGINT, SIGQUIT};
  options.umask = 027;
  start_service(std::move(options));
  ASSERT_NE(service_, nullptr);
  const pid_t service = service_->pid();
  const rlimit limit{1536, 3072};
  ASSERT_EQ(::prlimit(service, RLIMIT_NOFILE, &limit, nullptr), 0);
  ASSERT_NE(environment(service).find("NOTIFY_SOCKET="), std::string::npos);

  // The core is the system's sleep itself, so that no shell stands between
  // what the service gives and what the test reads.
  std::error_code copied;
  fs::copy_file("/bin/sleep", workspace_->service_dir() / "sleep", copied);
  ASSERT_FALSE(copied) << copied.message();
  const pid_t core = start_core("sleep", "300", "sleep");
  ASSERT_NE(core, 0);
  // Its name changes at the exec; the loader and sleep's locale set-up then
  // open and close files of their own for a moment. The rows are read once it
  // sleeps, in the one wait sleep makes.
  wait_until(Deadline::in(CORE_TIMEOUT), [&] {
    const std::string wchan = file_text(proc(core) / "wchan");
    return stat_field(core, 3) == "S" &&
           (wchan == "0" || wchan.find("nanosleep") != std::string::npos);
  });

  struct Row {
    std::string_view what;
    std::string core;
    std::string want;
  };
  const Row rows[] = {
      {"signal mask: empty", status_row(core, "SigBlk"), "0000000000000000"},
      {"ignored signals: SIGPIPE alone", status_row(core, "SigIgn"), "0000000000001000"},
      {"caught signals: none", status_row(core, "SigCgt"), "0000000000000000"},
      {"descriptors: the standard three", descriptors(core), "0 1 2"},
      {"standard input: the service's", link_target(proc(core) / "fd/0"),
       link_target(proc(service) / "fd/0")},
      {"standard output: the service's", link_target(proc(core) / "fd/1"),
       link_target(proc(service) / "fd/1")},
      {"standard error: a pipe", link_target(proc(core) / "fd/2").substr(0, 5), "pipe:"},
      {"open-file limit: the service's", open_file_limit(core), "1536 3072"},
      {"scheduling policy: SCHED_OTHER", stat_field(core, 41), "0"},
      {"nice value: the service's", stat_field(core, 19), stat_field(service, 19)},
      {"process group: the service's", stat_field(core, 5), stat_field(service, 5)},
      {"session: the service's", stat_field(core, 6), stat_field(service, 6)},
      {"umask: the service's", status_row(core, "Umask"), "0027"},
      {"current directory: the service's", link_target(proc(core) / "cwd"),
       link_target(proc(service) / "cwd")},
      {"environment: the service's but NOTIFY_SOCKET", environment(core),
       environment(service, /*without_notify_socket=*/true)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.core, row.want);
  }

  // The service's threads ask for short time slices; the core gets the
  // default, as this test's own thread has it.
  const std::optional<std::string> own = time_slice("/proc/thread-self/sched");
  if (own) {
    SCOPED_TRACE("time slice: the system's default");
    EXPECT_EQ(time_slice(proc(core) / "sched"), own);
  }
}

// A core that logs a line every 100 ms goes on after the service has ended
// by SIGTERM (a stop, an upgrade): its writes into the pipe nobody reads any
// more fail, and it finishes them and runs on.
TEST_F(CoreInheritanceTest, ACoreThatKeepsLoggingOutlivesTheService) {
  start_service();
  ASSERT_NE(service_, nullptr);
  const pid_t core = start_core(core::KEEPS_LOGGING, std::to_string(LOGGING_LINES));
  ASSERT_NE(core, 0);
  std::string seen;
  ASSERT_TRUE(wait_until(Deadline::in(CORE_TIMEOUT), [&] {
    auto logs = send_request(Protocol::Http1, get("/logs"));
    seen = logs.ok() ? logs->body : "";
    return seen.find("line 2\n") != std::string::npos;
  })) << seen;

  auto exit = service_->signal_and_wait(SIGTERM, Deadline::in(PROMPT_EXIT));
  ASSERT_TRUE(exit.ok()) << exit.error().text;
  EXPECT_EQ(exit->code(), 0) << exit->describe();

  const fs::path done = workspace_->root() / core::LOGGING_DONE;
  EXPECT_TRUE(wait_until(Deadline::in(LOGGING_TIMEOUT), [&] { return fs::exists(done); }))
      << "the core did not finish its writes; running: " << process_running(core);
  EXPECT_TRUE(process_running(core));
  // Lines written after the service ended found no reader: each such write
  // failed, and the core was told so instead of being ended.
  EXPECT_GT(std::atoi(file_text(done).c_str()), 0) << file_text(done);
}

}  // namespace
}  // namespace orvane::e2e
