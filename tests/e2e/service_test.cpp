/*
 * Gives each test a fresh workspace and service process, with helpers to drive them. SetUp must
 * succeed first, as the helpers talk to the service it started. Start, stop and log requests go
 * through one send, which uses the protocol the test is parameterised with and turns a transport
 * error into a test failure.
 */
#include "service_test.h"

#include "test_text.h"

namespace orvane::e2e {

std::string protocol_param_name(const ::testing::TestParamInfo<Protocol>& info) {
  return std::string(protocol_name(info.param));
}

void PrintTo(Protocol protocol, std::ostream* out) { *out << protocol_name(protocol); }

void ServiceTest::SetUp() {
  auto workspace = Workspace::create();
  ASSERT_TRUE(workspace.ok()) << workspace.error().text;
  workspace_ = std::move(*workspace);
  auto service = ServiceProcess::start(*workspace_);
  ASSERT_TRUE(service.ok()) << service.error().text;
  service_ = std::move(*service);
}

// A failed exchange does not stop the test: the caller gets a default Response and goes on to its
// own checks.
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
  Response response = send(post("/start", start_body(path, arg)));
  EXPECT_EQ(response.status, 200) << "start " << path << ": " << response.body;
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

// Returns 0 after recording a failure. Check for it before signalling: kill with pid 0 reaches the
// caller's own process group.
pid_t ServiceTest::only_running_core() {
  auto cores = service_->running_cores();
  if (cores.size() != 1) {
    ADD_FAILURE() << "expected exactly one running core, found " << cores.size();
    return 0;
  }
  return cores.front();
}

}  // namespace orvane::e2e
