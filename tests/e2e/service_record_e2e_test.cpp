// The service's record of what it did, as the process's standard output shows
// it outside the journal: one line for each start (accepted, refused, failed),
// stop and screened request, and for the service's own start, readiness and
// stop; never the `arg` text; what a client sent quoted so that it reads back
// as the bytes sent; a flood of refused requests bounded with a count of what
// was dropped, and never at the cost of a start or stop. Under Wine the record goes to the event log, which the
// test cannot read: these tests run on Linux.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "clients/http1_client.h"
#include "clients/http2_client.h"
#include "clients/raw_connection.h"
#include "cores/core_scripts.h"
#include "test_text.h"
#include "service/service_test.h"
#include "version.h"

namespace orvane::e2e {
namespace {

constexpr std::string_view PREFIX = "orvane-helper-service: ";
constexpr std::string_view SECRET = "token=do-not-record-me";
// What follows the facts of a line about a request: who asked, or that nobody
// could tell (AStartSaysWhoAsked checks the words).
constexpr const char* WHO_ASKED = "; request";

Request with_origin(Request request) {
  request.headers.emplace_back("Origin", "http://attacker.example");
  return request;
}

class ServiceRecordTest : public ServiceTest {
 protected:
  void SetUp() override {
    if (on_wine()) {
      GTEST_SKIP() << "the Windows record goes to the Application event log";
    }
    ServiceTest::SetUp();
  }

  // Waits until the record holds a line that contains `part`; the record as
  // last read.
  std::string wait_for_record(std::string_view part) {
    std::string text;
    wait_until(Deadline::in(LOG_TIMEOUT), [&] {
      text = service().stdout_text();
      return text.find(part) != std::string::npos;
    });
    return text;
  }

  static std::size_t count(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++n;
    }
    return n;
  }
};

TEST_P(ServiceRecordTest, TheServiceRecordsItsStartAndReadiness) {
  std::string text = wait_for_record("is listening on 127.0.0.1:47890");
  EXPECT_NE(text.find(std::string(PREFIX) + "Orvane Helper Service " + SERVICE_VERSION + " started\n"),
            std::string::npos)
      << text;
  EXPECT_LT(text.find("started"), text.find("is listening")) << text;
}

TEST_P(ServiceRecordTest, StartsAndStopsAreRecordedWithoutTheArgument) {
  const std::string sleeper = workspace().core_path(core::SLEEPER);
  EXPECT_EQ(start_core(core::SLEEPER, SECRET), "");
  const pid_t first = only_running_core();
  std::string text = wait_for_record("Core started");
  EXPECT_NE(text.find("Core started: \"" + sleeper + "\", argument of " +
                      std::to_string(SECRET.size()) + " bytes, process " + std::to_string(first) +
                      WHO_ASKED),
            std::string::npos)
      << text;

  // A second start names the core it replaced.
  EXPECT_EQ(start_core(core::SLEEPER), "");
  const pid_t second = only_running_core();
  text = wait_for_record("ended the previous core, process " + std::to_string(first));
  EXPECT_NE(text.find("argument of 0 bytes, process " + std::to_string(second) +
                      "; ended the previous core, process " + std::to_string(first) + WHO_ASKED),
            std::string::npos)
      << text;

  stop_core();
  text = wait_for_record("Core stopped");
  EXPECT_NE(text.find("Core stopped: process " + std::to_string(second) + ", \"" + sleeper +
                      "\"" + WHO_ASKED),
            std::string::npos)
      << text;
  stop_core();
  text = wait_for_record("Core stop: no core was running");

  EXPECT_EQ(text.find(SECRET), std::string::npos) << "the argument's text was recorded";
}

TEST_P(ServiceRecordTest, RefusedAndFailedStartsAreRecordedWithTheirReason) {
  struct Case {
    std::string_view name, path, line;
  } cases[] = {
      {"refused path", "/bin/sh",
       "Core start refused: \"/bin/sh\", argument of 22 bytes: \"Security: Core executable must "
       "be in the same directory as Helper Service. Path rejected: /bin/sh\"; request"},
      {"control characters shown escaped", "/bin/\nfake line\x01",
       "Core start refused: \"/bin/\\x0afake line\\x01\", argument of 22 bytes: "},
      // The four characters of an escape, sent as they are, must not read as
      // the line feed above.
      {"an escape's text is not the escape", "/bin/\\x0afake line",
       "Core start refused: \"/bin/\\x5cx0afake line\", argument of 22 bytes: "},
      {"a quote cannot close the path", "/bin/a\", argument of 0 bytes: \"forged",
       "Core start refused: \"/bin/a\\x22, argument of 0 bytes: \\x22forged\", argument of 22 "
       "bytes: "},
      {"a Windows-style path keeps its backslashes", "C:\\Cores\\x\\core.exe",
       "Core start refused: \"C:\\Cores\\x\\core.exe\", argument of 22 bytes: \"Path "
       "validation error"},
      {"launch failure", core::NOT_EXECUTABLE, "Core launch failed: \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_core(c.path, SECRET);
    std::string text = wait_for_record(c.line);
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
  std::string text = service().stdout_text();
  EXPECT_EQ(text.find(SECRET), std::string::npos) << "the argument's text was recorded";
  EXPECT_EQ(text.find("\nfake line"), std::string::npos) << "a path broke a record line";
}

// Refused requests, as many as a client cares to send, never keep a core's
// start or stop out of the record: only refusals are thinned out.
TEST_P(ServiceRecordTest, AFloodOfRefusalsKeepsNoStartOrStopOutOfTheRecord) {
  std::atomic<bool> flooding = true;
  std::thread flood([&] {
    while (flooding) {
      Request refused = get("/ping");
      refused.headers.emplace_back("Origin", "null");
      (void)send_request(protocol(), refused);
    }
  });
  // The refusals' burst is spent once more of them have been sent than it
  // holds; the flood goes on while the core starts and stops.
  wait_until(Deadline::in(LOG_TIMEOUT), [&] {
    return count(service().stdout_text(), "Request refused: a browser") > 20;
  });
  EXPECT_EQ(start_core(core::SLEEPER), "");
  const pid_t core = only_running_core();
  stop_core();
  flooding = false;
  flood.join();

  const std::string started = "Core started: \"" + workspace().core_path(core::SLEEPER) + "\"";
  std::string text = wait_for_record(started);
  EXPECT_NE(text.find(started), std::string::npos) << text;
  text = wait_for_record("Core stopped: process " + std::to_string(core));
  EXPECT_NE(text.find("Core stopped: process " + std::to_string(core)), std::string::npos) << text;
}

// Who asked is looked up while the client still holds its connection: the
// start is sent on one the test keeps open until the record has its line.
TEST_P(ServiceRecordTest, AStartSaysWhoAsked) {
  const std::string path = workspace().core_path(core::SLEEPER);
  const Request request = post("/start", start_body(path, ""));
  const Deadline deadline = Deadline::in(LOG_TIMEOUT);
  std::optional<RawConnection> http1;
  std::unique_ptr<Http2Connection> http2;
  if (protocol() == Protocol::Http1) {
    auto opened = RawConnection::open();
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    http1.emplace(std::move(opened).value());
    ASSERT_TRUE(http1->send_all(serialize_http1(request), deadline).ok());
    auto reply = http1->read_some(deadline);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    ASSERT_TRUE(reply->starts_with("HTTP/1.1 200")) << *reply;
  } else {
    auto opened = Http2Connection::open();
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    http2 = std::move(opened).value();
    auto id = http2->submit(request);
    ASSERT_TRUE(id.ok()) << id.error().text;
    auto reply = http2->wait_response(*id, deadline);
    ASSERT_TRUE(reply.ok() && reply->status == 200);
  }

  const std::string started = "Core started: \"" + path + "\"";
  const std::string text = wait_for_record(started);
  const std::size_t at = text.find(started);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string line = text.substr(at, text.find('\n', at) - at);
  passwd entry{};
  passwd* found = nullptr;
  char names[4096];
  ASSERT_EQ(getpwuid_r(getuid(), &entry, names, sizeof names, &found), 0);
  ASSERT_NE(found, nullptr);
  const std::string user =
      ", user " + std::string(entry.pw_name) + " (" + std::to_string(getuid()) + ")";
  // The process is searched for within a budget, which a loaded machine may
  // exhaust; the user comes from the kernel's table and is always there.
  EXPECT_TRUE(line.ends_with("; requested by process " + std::to_string(getpid()) + user) ||
              line.ends_with("; requested by an unknown process" + user))
      << line;
}

TEST_P(ServiceRecordTest, ScreenedRequestsAreRecordedByKindAndAFloodIsBounded) {
  // Another host named in an absolute-form target: HTTP/1 only, as HTTP/2's
  // :path cannot carry one.
  auto host = send_request(Protocol::Http1, get("http://attacker.example/ping"));
  ASSERT_TRUE(host.ok()) << host.error().text;
  EXPECT_EQ(host->status, 403);
  Response page = send(with_origin(get("/ping")));
  EXPECT_EQ(page.status, 403);
  std::string text = wait_for_record("a browser sent it on behalf of a web page");
  EXPECT_NE(text.find("Request refused: it names a host other than this machine's loopback" +
                      std::string(WHO_ASKED)),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("attacker.example"), std::string::npos) << "the client's bytes were recorded";

  constexpr int FLOOD = 200;
  for (int i = 0; i < FLOOD; ++i) {
    (void)send_request(Protocol::Http1, get("http://attacker.example/ping"));
  }
  // Lines pass again as time goes by; the first to pass brings the count.
  wait_until(Deadline::in(LOG_TIMEOUT), [&] {
    stop_core();
    return service().stdout_text().find("dropped: too many requests") != std::string::npos;
  });
  text = service().stdout_text();
  EXPECT_NE(text.find("record line(s) dropped: too many requests to record\n"), std::string::npos)
      << text;
  EXPECT_LT(count(text, "Request refused: it names a host"), std::size_t{FLOOD / 2});
}

TEST_P(ServiceRecordTest, AStopOfTheServiceIsRecordedBeforeItEnds) {
  wait_for_record("is listening");
  auto ended = service().signal_and_wait(SIGTERM, Deadline::in(Millis{5000}));
  ASSERT_TRUE(ended.ok()) << ended.error().text;
  EXPECT_NE(service().stdout_text().find("Orvane Helper Service is stopping at the service "
                                          "manager's request; a running core keeps running\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(AllProtocols, ServiceRecordTest, ::testing::ValuesIn(ALL_PROTOCOLS),
                         protocol_param_name);

}  // namespace
}  // namespace orvane::e2e
