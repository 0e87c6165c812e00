// The 30 s a connection has for its first request head run from the accept,
// whichever protocol it turns out to speak: the bytes that tell HTTP/1 from
// HTTP/2 (the first byte of a request line, the last byte of the HTTP/2
// preface) do not start them again. Both protocols at once, so the test waits
// out the deadline once.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "clients/raw_connection.h"
#include "harness/load_test.h"

namespace orvane::load {
namespace {

using e2e::RawConnection;
using HeadDeadlineTest = LoadTest;
using Clock = std::chrono::steady_clock;

constexpr auto HEAD_DEADLINE = std::chrono::seconds(30);
// When the protocol is told: well inside the deadline, far past half of it.
constexpr auto TOLD_AT = std::chrono::seconds(28);
// How long past the deadline a close may come: far less than another 30 s.
constexpr auto SLACK = std::chrono::seconds(8);

Millis until(Clock::time_point at) {
  return std::max(std::chrono::duration_cast<Millis>(at - Clock::now()), Millis{0});
}

TEST_F(HeadDeadlineTest, TellingTheProtocolLateBuysNoMoreTime) {
  const std::string preface(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN);
  struct Case {
    std::string_view name;
    std::string early;  // sent at once
    std::string late;   // sent at TOLD_AT, and the protocol is known
  } cases[] = {
      {"HTTP/1: the first byte of a request line", "", "G"},
      {"HTTP/2: the last byte of the preface", preface.substr(0, preface.size() - 1),
       preface.substr(preface.size() - 1)},
  };
  const Clock::time_point opened = Clock::now();
  std::vector<RawConnection> connections;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = RawConnection::open();
    ASSERT_TRUE(connection.ok()) << connection.error().text;
    if (!c.early.empty()) {
      ASSERT_TRUE(connection->send_all(c.early, Deadline::in(Millis{5000})).ok());
    }
    connections.push_back(std::move(*connection));
  }
  // Until TOLD_AT the service has nothing to say and keeps each connection.
  for (std::size_t i = 0; i < connections.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto received = connections[i].read_some(Deadline::in(until(opened + TOLD_AT)));
    ASSERT_FALSE(received.ok() && received->empty()) << "closed before the deadline";
  }
  for (std::size_t i = 0; i < connections.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(connections[i].send_all(cases[i].late, Deadline::in(Millis{1000})).ok());
  }
  for (std::size_t i = 0; i < connections.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto received =
        connections[i].read_until_close(Deadline::in(until(opened + HEAD_DEADLINE + SLACK)));
    if (!received.ok()) {
      ADD_FAILURE() << "still open well past the deadline from the accept: "
                    << received.error().text;
      continue;
    }
    report_figure(
        std::string(cases[i].name) + ": closed after (ms)",
        std::to_string(std::chrono::duration_cast<Millis>(Clock::now() - opened).count()));
  }
  expect_serving();
}

}  // namespace
}  // namespace orvane::load
