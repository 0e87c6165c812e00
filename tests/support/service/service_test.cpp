#include "service/service_test.h"

#include "service/process_table.h"
#include "test_text.h"

namespace orvane::e2e {

std::string protocol_param_name(const ::testing::TestParamInfo<Protocol>& info) {
  return std::string(protocol_name(info.param));
}

void PrintTo(Protocol protocol, std::ostream* out) { *out << protocol_name(protocol); }

std::string missing_core_reply() {
  return "Path validation error: Failed to canonicalize core path: " + os_error_text(2);
}

void ServiceTest::SetUp() {
  auto workspace = Workspace::create();
  ASSERT_TRUE(workspace.ok()) << workspace.error().text;
  workspace_ = std::move(*workspace);
  auto service = ServiceProcess::start(*workspace_);
  ASSERT_TRUE(service.ok()) << service.error().text;
  service_ = std::move(*service);
}

Response ServiceTest::send(const Request& request) {
  auto response = send_request(protocol(), request);
  if (!response) {
    ADD_FAILURE() << request.method << " " << request.target << " over "
                  << protocol_name(protocol()) << ": " << response.error().text;
    return Response{};
  }
  return *response;
}

std::string ServiceTest::start_core(std::string_view path, std::string_view arg) {
  const size_t recorded = workspace().core_pids().size();
  Response response = send(post("/start", start_body(workspace().core_path(path), arg)));
  EXPECT_EQ(response.status, 200) << "start " << path << ": " << response.body;
  if (on_wine() && response.status == 200 && response.body.empty()) {
    // Wine shows the new process under its Windows command line only once it
    // runs, a moment after CreateProcessW has returned: wait until the core
    // has recorded itself, the first thing it does.
    EXPECT_TRUE(wait_until(Deadline::in(LOG_TIMEOUT),
                           [&] { return workspace().core_pids().size() > recorded; }))
        << "the core " << path << " never recorded itself";
  }
  return response.body;
}

void ServiceTest::stop_core() {
  Response response = send(post("/stop"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
}

std::string ServiceTest::logs() {
  Response response = send(get("/logs"));
  EXPECT_EQ(response.status, 200);
  return response.body;
}

std::string ServiceTest::wait_for_logs(std::string_view want, Millis timeout) {
  return wait_for_logs_where([&](const std::string& body) { return body == want; }, timeout);
}

std::vector<pid_t> ServiceTest::settled_cores(size_t expected) {
  if (on_wine()) {
    wait_until(Deadline::in(LOG_TIMEOUT),
               [&] { return service_->running_cores().size() == expected; });
  }
  return service_->running_cores();
}

bool ServiceTest::core_ended(pid_t pid) {
  if (on_wine()) {
    return wait_until(Deadline::in(LOG_TIMEOUT), [&] { return !process_running(pid); });
  }
  return !process_running(pid);
}

pid_t ServiceTest::only_running_core() {
  auto cores = settled_cores(1);
  if (cores.size() != 1) {
    ADD_FAILURE() << "expected exactly one running core, found " << cores.size();
    return 0;
  }
  return cores.front();
}

}  // namespace orvane::e2e
