#include "harness/load_test.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "clients/raw_connection.h"
#include "cores/core_scripts.h"
#include "service/target.h"
#include "test_text.h"

namespace orvane::load {

namespace {

std::uint64_t status_kib(const std::string& text, std::string_view field) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(field)) {
      return std::strtoull(line.c_str() + field.size(), nullptr, 10);
    }
  }
  return 0;
}

int count_entries(const std::filesystem::path& directory) {
  std::error_code ec;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator(directory, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

// The service's threads for blocking work start when a start or stop needs
// one, and its record's writer when there is a line to write; each ends after
// 10 s without work, so how many are alive says nothing about what a test left
// behind: they are not counted. Every other thread the service starts has a
// name of its own (a core's standard error reader is "orvane-stderr"), so a
// reader left behind still counts.
bool comes_and_goes(std::string_view thread_name) {
  return thread_name == "orvane-blocking" || thread_name == "orvane-record";
}

int count_threads(const std::filesystem::path& tasks) {
  std::error_code ec;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator(tasks, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (!comes_and_goes(name)) {
      ++count;
    }
  }
  return count;
}

}  // namespace

bool full_size() {
  const char* size = std::getenv("ORVANE_LOAD_SIZE");
  return size != nullptr && std::string_view(size) == "full";
}

std::uint64_t descriptors_needed() { return full_size() ? 8192 : 4096; }

std::uint64_t raise_descriptor_limit(std::uint64_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur >= wanted) {
    return limit.rlim_cur;
  }
  if (limit.rlim_max < wanted) {
    rlimit raised{wanted, wanted};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      return wanted;
    }
  }
  limit.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

bool descriptors_counted() { return !e2e::on_wine(); }

ProcessFigures read_process_figures(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::ifstream file(proc / "status");
  std::stringstream text;
  text << file.rdbuf();
  ProcessFigures figures;
  figures.rss_kib = status_kib(text.str(), "VmRSS:");
  figures.peak_kib = status_kib(text.str(), "VmHWM:");
  figures.threads = count_threads(proc / "task");
  figures.descriptors = count_entries(proc / "fd");
  return figures;
}

ProcessFigures settled_figures(pid_t pid, Millis timeout) {
  ProcessFigures last = read_process_figures(pid);
  int same = 0;
  e2e::wait_until(Deadline::in(timeout), [&] {
    std::this_thread::sleep_for(Millis{50});
    ProcessFigures now = read_process_figures(pid);
    same = (now.descriptors == last.descriptors && now.threads == last.threads) ? same + 1 : 0;
    last = now;
    return same >= 5;
  });
  return last;
}

ProcessFigures wait_for_counts(pid_t pid, int descriptors, int threads, Millis timeout) {
  ProcessFigures figures;
  e2e::wait_until(Deadline::in(timeout), [&] {
    figures = read_process_figures(pid);
    return (!descriptors_counted() || figures.descriptors == descriptors) &&
           (e2e::on_wine() ? figures.threads <= threads : figures.threads == threads);
  });
  return figures;
}

MemorySampler::MemorySampler(pid_t pid) : pid_(pid) {
  thread_ = std::thread([this] {
    while (!stop_) {
      std::uint64_t rss = read_process_figures(pid_).rss_kib;
      if (rss > max_rss_kib_) {
        max_rss_kib_ = rss;
      }
      ++samples_;
      std::this_thread::sleep_for(Millis{10});
    }
  });
}

MemorySampler::~MemorySampler() { stop(); }

void MemorySampler::stop() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
}

void report_figure(std::string_view name, const std::string& value) {
  std::cout << "[  FIGURE  ] " << name << ": " << value << std::endl;
  ::testing::Test::RecordProperty(std::string(name), value);
}

std::string mib(std::uint64_t kib) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(1);
  out << static_cast<double>(kib) / 1024.0 << " MiB";
  return out.str();
}

void LoadTest::SetUp() {
  const std::uint64_t limit = raise_descriptor_limit(descriptors_needed());
  ASSERT_GE(limit, descriptors_needed())
      << "the fault and load tests need a descriptor limit (ulimit -n) of at least "
      << descriptors_needed() << " for themselves and for the service";
  auto workspace = e2e::Workspace::create();
  ASSERT_TRUE(workspace.ok()) << workspace.error().text;
  workspace_ = std::move(*workspace);
  auto service = e2e::ServiceProcess::start(*workspace_);
  ASSERT_TRUE(service.ok()) << service.error().text;
  service_ = std::move(*service);
  if (e2e::on_wine()) {
    Response started = send(
        Protocol::Http1, e2e::post("/start", e2e::start_body(core_path(e2e::core::SLEEPER), "")));
    ASSERT_EQ(started.body, "") << "the first core";
    ASSERT_TRUE(e2e::wait_until(Deadline::in(Millis{10000}), [&] {
      return !workspace_->core_pids().empty();
    })) << "the first core never recorded itself";
    ASSERT_EQ(send(Protocol::Http1, e2e::post("/stop")).status, 200);
    ASSERT_TRUE(no_cores_left()) << "the first core outlived its stop";
  }
}

void LoadTest::TearDown() {
  if (service_ && service_->running()) {
    ProcessFigures figures = read_process_figures(service_->pid());
    report_figure("service peak RSS (VmHWM)", mib(figures.peak_kib));
  } else if (service_) {
    ADD_FAILURE() << service_->unexpected_end().value_or("the service is no longer running");
  }
}

Response LoadTest::send(Protocol protocol, const Request& request) {
  auto response = e2e::send_request(protocol, request);
  if (!response) {
    ADD_FAILURE() << request.method << " " << request.target << " over "
                  << e2e::protocol_name(protocol) << ": " << response.error().text;
    return Response{};
  }
  return *response;
}

void LoadTest::expect_serving() {
  for (Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
    SCOPED_TRACE(e2e::protocol_name(protocol));
    Response response = send(protocol, e2e::get("/ping"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "pong");
  }
}

ProcessFigures LoadTest::expect_back_to(const ProcessFigures& baseline) {
  const ProcessFigures after =
      wait_for_counts(service_pid(), baseline.descriptors, baseline.threads);
  if (e2e::on_wine()) {
    // Wine starts and ends threads of its own in the service's process (its
    // thread pool, asynchronous I/O): one that ran when the baseline was taken
    // may be gone now. Only more threads than before would be ours.
    EXPECT_LE(after.threads, baseline.threads);
  } else {
    EXPECT_EQ(after.threads, baseline.threads);
  }
  if (descriptors_counted()) {
    EXPECT_EQ(after.descriptors, baseline.descriptors);
  }
  return after;
}

std::vector<pid_t> LoadTest::running_cores_once_at_most(std::size_t count) {
  if (e2e::on_wine()) {
    e2e::wait_until(Deadline::in(Millis{5000}),
                    [&] { return service_->running_cores().size() <= count; });
  }
  return service_->running_cores();
}

bool LoadTest::no_cores_left() {
  if (e2e::on_wine()) {
    return e2e::wait_until(Deadline::in(Millis{5000}),
                           [&] { return service_->all_children().empty(); });
  }
  return service_->all_children().empty();
}

std::string LoadTest::logs() {
  Response response = send(Protocol::Http1, e2e::get("/logs"));
  EXPECT_EQ(response.status, 200);
  return response.body;
}

}  // namespace orvane::load
