// The service's record of what it did, as the process's standard output shows
// it outside the journal: one line for each start (accepted, refused, failed),
// stop and screened request, and for the service's own start, readiness and
// stop; never the `arg` text; what a client sent quoted so that it reads back
// as the bytes sent; a flood of refused requests bounded with a count of what
// was dropped, and never at the cost of a start or stop. Under Wine the record goes to the event log, which the
// test cannot read: these tests run on Linux.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

#include "cores/core_scripts.h"
#include "service/service_test.h"
#include "version.h"

namespace orvane::e2e {
namespace {

constexpr std::string_view PREFIX = "orvane-helper-service: ";
constexpr std::string_view SECRET = "token=do-not-record-me";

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
                      "\n"),
            std::string::npos)
      << text;

  // A second start names the core it replaced.
  EXPECT_EQ(start_core(core::SLEEPER), "");
  const pid_t second = only_running_core();
  text = wait_for_record("ended the previous core, process " + std::to_string(first));
  EXPECT_NE(text.find("argument of 0 bytes, process " + std::to_string(second) +
                      "; ended the previous core, process " + std::to_string(first) + "\n"),
            std::string::npos)
      << text;

  stop_core();
  text = wait_for_record("Core stopped");
  EXPECT_NE(text.find("Core stopped: process " + std::to_string(second) + ", \"" + sleeper +
                      "\"\n"),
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
       "be in the same directory as Helper Service. Path rejected: /bin/sh\"\n"},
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

TEST_P(ServiceRecordTest, ScreenedRequestsAreRecordedByKindAndAFloodIsBounded) {
  // Another host named in an absolute-form target: HTTP/1 only, as HTTP/2's
  // :path cannot carry one.
  auto host = send_request(Protocol::Http1, get("http://attacker.example/ping"));
  ASSERT_TRUE(host.ok()) << host.error().text;
  EXPECT_EQ(host->status, 403);
  Response page = send(with_origin(get("/ping")));
  EXPECT_EQ(page.status, 403);
  std::string text = wait_for_record("a browser sent it on behalf of a web page");
  EXPECT_NE(text.find("Request refused: it names a host other than this machine's loopback\n"),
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
