// The service as a service manager sees it: refusal outside a manager, the
// readiness notification, the stop signals, ignored signals, a taken port and
// a restart right after a stop, also while clients hold their connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "clients/http1_client.h"
#include "clients/http2_client.h"
#include "clients/http_client.h"
#include "clients/raw_connection.h"
#include "cores/core_scripts.h"
#include "service/process_table.h"
#include "service/service_process.h"
#include "service/target.h"
#include "service/workspace.h"
#include "test_text.h"

namespace orvane::e2e {
namespace {

constexpr Millis PROMPT_EXIT{2000};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

class ServiceLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(port_accepts_connections()) << "port 47890 is already served by another process";
    auto workspace = Workspace::create();
    ASSERT_TRUE(workspace.ok()) << workspace.error().text;
    workspace_ = std::move(*workspace);
  }

  std::unique_ptr<ServiceProcess> start_service(ServiceOptions options = {}) {
    auto service = ServiceProcess::start(*workspace_, std::move(options));
    EXPECT_TRUE(service.ok()) << service.error().text;
    return service.ok() ? std::move(*service) : nullptr;
  }

  void expect_pong(Protocol protocol) {
    SCOPED_TRACE(protocol_name(protocol));
    auto response = send_request(protocol, get("/ping"));
    ASSERT_TRUE(response.ok()) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "pong");
  }

  std::unique_ptr<Workspace> workspace_;
};

TEST_F(ServiceLayerTest, WithoutAServiceManagerItReportsAndExitsWithStatus1) {
  ORVANE_SKIP_ON_WINE("the readiness notification; scripts/test-windows checks the console start");
  for (NotifyMode mode : {NotifyMode::Unset, NotifyMode::Empty}) {
    SCOPED_TRACE(mode == NotifyMode::Unset ? "NOTIFY_SOCKET unset" : "NOTIFY_SOCKET empty");
    ServiceOptions options;
    options.notify = mode;
    auto spawned = ServiceProcess::spawn(*workspace_, options);
    ASSERT_TRUE(spawned.ok()) << spawned.error().text;
    ServiceProcess& service = **spawned;
    bool port_opened = false;
    // Wine takes a few seconds to start a program from a console.
    wait_until(Deadline::in(on_wine() ? SCM_TIMEOUT : EXIT_TIMEOUT), [&] {
      port_opened = port_opened || port_accepts_connections();
      return !service.running();
    });
    EXPECT_FALSE(port_opened);
    auto exit = service.wait_exit(Deadline::in(Millis{0}));
    ASSERT_TRUE(exit.ok()) << exit.error().text;
    EXPECT_EQ(exit->code(), 1) << exit->describe();
    auto err = lines(service.stderr_text());
    ASSERT_EQ(err.size(), 1u) << service.stderr_text();
    EXPECT_TRUE(err.front().starts_with("Error: ")) << err.front();
  }
}

TEST_F(ServiceLayerTest, ServesWithAnAbstractNotifySocketAndIgnoresArguments) {
  ServiceOptions options;
  options.notify = NotifyMode::AbstractSocket;
  options.args = {"--help", "stop", "-d"};
  auto service = start_service(options);
  ASSERT_NE(service, nullptr);
  expect_pong(Protocol::Http1);
  expect_pong(Protocol::Http2);
}

TEST_F(ServiceLayerTest, ListensOnIpv4LoopbackOnly) {
  auto service = start_service();
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(RawConnection::open(/*ipv6=*/true).ok());
}

TEST_F(ServiceLayerTest, StopSignalsEndItAtOnceAndLeaveTheCoreRunning) {
  ORVANE_SKIP_ON_WINE("signals; scripts/test-windows checks sc stop");
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(::strsignal(signal_number));
    auto service = start_service();
    ASSERT_NE(service, nullptr);
    auto started = send_request(Protocol::Http1, post("/start", start_body(core::SLEEPER, "")));
    ASSERT_TRUE(started.ok()) << started.error().text;
    ASSERT_EQ(started->body, "");
    auto cores = service->running_cores();
    ASSERT_EQ(cores.size(), 1u);

    // A start request in progress (its body half sent) does not delay the end.
    auto pending = RawConnection::open();
    ASSERT_TRUE(pending.ok()) << pending.error().text;
    std::string request = serialize_http1(post("/start", start_body(core::SLEEPER, "")));
    ASSERT_TRUE(
        pending->send_all(request.substr(0, request.size() - 5), Deadline::in(PROMPT_EXIT)));

    auto exit = service->signal_and_wait(signal_number, Deadline::in(PROMPT_EXIT));
    ASSERT_TRUE(exit.ok()) << exit.error().text;
    EXPECT_EQ(exit->code(), 0) << exit->describe();
    // The manager is told that the stop it asked for is under way.
    auto stopping = service->wait_notification("STOPPING=1", Deadline::in(Millis{0}));
    EXPECT_TRUE(stopping.ok()) << stopping.error().text;
    EXPECT_TRUE(process_running(cores.front()));
    // The core holds no copy of the listening socket.
    EXPECT_FALSE(port_has_listener());
  }
}

TEST_F(ServiceLayerTest, HangupAndBrokenPipeSignalsAreIgnored) {
  ORVANE_SKIP_ON_WINE("signals");
  auto service = start_service();
  ASSERT_NE(service, nullptr);
  for (int signal_number : {SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(::strsignal(signal_number));
    service->send_signal(signal_number);
    expect_pong(Protocol::Http1);
    expect_pong(Protocol::Http2);
    EXPECT_TRUE(service->running());
  }
}

TEST_F(ServiceLayerTest, ATakenPortIsReportedAfterReadinessAndEndsTheProcess) {
  ORVANE_SKIP_ON_WINE(
      "the readiness notification (NOTIFY_SOCKET); scripts/test-windows checks a "
      "taken port under the service manager");
  struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~Listener() { ::close(fd); }
  } blocker;
  // Address reuse only lets it bind past TIME_WAIT left by earlier tests; the
  // service still meets a listener.
  int on = 1;
  ASSERT_EQ(::setsockopt(blocker.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(SERVICE_PORT);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ASSERT_EQ(::listen(blocker.fd, 1), 0);

  auto spawned = ServiceProcess::spawn(*workspace_);
  ASSERT_TRUE(spawned.ok()) << spawned.error().text;
  ServiceProcess& service = **spawned;
  auto ready = service.wait_ready(Deadline::in(READY_TIMEOUT));
  EXPECT_TRUE(ready.ok()) << ready.error().text;
  auto exit = service.wait_exit(Deadline::in(EXIT_TIMEOUT));
  ASSERT_TRUE(exit.ok()) << exit.error().text;
  EXPECT_TRUE(exit->exited() && exit->code() != 0) << exit->describe();
  // A failure, not a stop: the manager may start the service again.
  EXPECT_FALSE(service.wait_notification("STOPPING=1", Deadline::in(Millis{0})).ok());
  bool reported = false;
  for (const auto& line : lines(service.stderr_text())) {
    reported = reported || line.starts_with("error binding to 127.0.0.1:47890: ");
  }
  EXPECT_TRUE(reported) << service.stderr_text();
}

TEST_F(ServiceLayerTest, ARestartRightAfterStopListensAgain) {
  ORVANE_SKIP_ON_WINE(
      "ends the service with SIGTERM; scripts/test-windows restarts it after sc "
      "stop");
  auto first = start_service();
  ASSERT_NE(first, nullptr);
  // Leave connections in the states that keep the port busy for a while: one
  // the service closed itself (after a malformed request), and open ones of
  // both protocols.
  auto rejected = RawConnection::open();
  ASSERT_TRUE(rejected.ok());
  ASSERT_TRUE(rejected->send_all("NONSENSE\r\n\r\n", Deadline::in(REQUEST_TIMEOUT)));
  ASSERT_TRUE(rejected->read_until_close(Deadline::in(REQUEST_TIMEOUT)).ok());
  auto idle_http1 = RawConnection::open();
  ASSERT_TRUE(idle_http1.ok());
  auto idle_http2 = Http2Connection::open();
  ASSERT_TRUE(idle_http2.ok());
  auto ping = (*idle_http2)->submit(get("/ping"));
  ASSERT_TRUE(ping.ok());
  ASSERT_TRUE((*idle_http2)->wait_response(*ping, Deadline::in(REQUEST_TIMEOUT)).ok());

  auto exit = first->signal_and_wait(SIGTERM, Deadline::in(PROMPT_EXIT));
  ASSERT_TRUE(exit.ok()) << exit.error().text;
  EXPECT_EQ(exit->code(), 0);

  auto second = start_service();
  ASSERT_NE(second, nullptr);
  expect_pong(Protocol::Http1);
  expect_pong(Protocol::Http2);
}

// What a client holds open across the service's end.
struct HeldConnection {
  std::optional<RawConnection> raw;
  std::unique_ptr<Http2Connection> http2;
};

Result<void> open_raw(HeldConnection& held) {
  auto connection = RawConnection::open();
  if (!connection) {
    return connection.error();
  }
  held.raw = std::move(*connection);
  return {};
}

Result<void> hold_http1_keep_alive(HeldConnection& held) {
  if (auto opened = open_raw(held); !opened) {
    return opened.error();
  }
  if (auto sent = held.raw->send_all(serialize_http1(get("/ping")), Deadline::in(REQUEST_TIMEOUT));
      !sent) {
    return sent.error();
  }
  std::string reply;
  const Deadline deadline = Deadline::in(REQUEST_TIMEOUT);
  while (!reply.ends_with("pong")) {
    auto more = held.raw->read_some(deadline);
    if (!more || more->empty()) {
      return Error{"no pong on the keep-alive connection: " + reply};
    }
    reply += *more;
  }
  return {};
}

Result<void> hold_http2_session(HeldConnection& held) {
  auto connection = Http2Connection::open();
  if (!connection) {
    return connection.error();
  }
  held.http2 = std::move(*connection);
  auto ping = held.http2->submit(get("/ping"));
  if (!ping) {
    return ping.error();
  }
  auto answered = held.http2->wait_response(*ping, Deadline::in(REQUEST_TIMEOUT));
  if (!answered) {
    return answered.error();
  }
  return {};
}

Result<void> hold_request_cut_off(HeldConnection& held) {
  if (auto opened = open_raw(held); !opened) {
    return opened.error();
  }
  return held.raw->send_all("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                            Deadline::in(REQUEST_TIMEOUT));
}

// The next run binds the port while a client still holds a connection of the
// run before: after a stop the manager asked for (an upgrade, sc stop then sc
// start) and after a crash (the manager's recovery). On Windows, a listener
// that asked for exclusive use of the address kept the next one from binding
// for as long as such a connection lived.
TEST_F(ServiceLayerTest, ARestartBindsWhileClientsHoldTheirConnections) {
  struct Case {
    const char* name;
    Result<void> (*hold)(HeldConnection&);
    bool crash;  // ended by SIGKILL rather than asked to stop
  };
  const Case cases[] = {
      {"an idle HTTP/1.1 keep-alive connection, stopped", hold_http1_keep_alive, false},
      {"an open HTTP/2 session, stopped", hold_http2_session, false},
      {"a request cut off in its headers, stopped", hold_request_cut_off, false},
      {"an idle HTTP/1.1 keep-alive connection, crashed", hold_http1_keep_alive, true},
      {"an open HTTP/2 session, crashed", hold_http2_session, true},
      {"a request cut off in its headers, crashed", hold_request_cut_off, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = start_service();
    ASSERT_NE(first, nullptr);
    HeldConnection held;
    auto holding = c.hold(held);
    ASSERT_TRUE(holding.ok()) << holding.error().text;

    std::unique_ptr<ServiceProcess> next;
    if (on_wine()) {
      if (c.crash) {
        first->send_signal(SIGKILL);
        ASSERT_TRUE(wait_until(Deadline::in(SCM_TIMEOUT), [&] { return !first->running(); }));
      } else {
        auto stopped = first->stop_under_scm();
        ASSERT_TRUE(stopped.ok()) << stopped.error().text;
      }
      auto restarted = first->start_again_under_scm();
      ASSERT_TRUE(restarted.ok()) << restarted.error().text;
    } else {
      auto exit = first->signal_and_wait(c.crash ? SIGKILL : SIGTERM, Deadline::in(PROMPT_EXIT));
      ASSERT_TRUE(exit.ok()) << exit.error().text;
      next = start_service();
      ASSERT_NE(next, nullptr);
    }
    expect_pong(Protocol::Http1);
    expect_pong(Protocol::Http2);
  }
}

}  // namespace
}  // namespace orvane::e2e
