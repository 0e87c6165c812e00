#include "control/session/client_deadline.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>

namespace orvane::control {
namespace {

using namespace std::chrono_literals;
using Clock = ClientDeadline::Clock;

// Each case runs the context until it has no work left: a watch that stopped
// leaves none, so a watch that never stopped would hang the test (and CTest's
// timeout would report it).

TEST(ClientDeadline, ExpiresOnceThenStopsUnlessSomethingNewIsOwed) {
  boost::asio::io_context io;
  ClientDeadline deadline(io.get_executor());
  int expired = 0;
  const Clock::time_point start = Clock::now();
  deadline.expect_within(5ms);
  deadline.watch([&] {
    // The first expiry asks for something new; the second does not.
    if (++expired == 1) {
      deadline.expect_within(5ms);
    }
  });
  io.run();
  EXPECT_EQ(expired, 2);
  EXPECT_GE(Clock::now() - start, 10ms);
}

TEST(ClientDeadline, AMovedDeadlineIsWaitedFor) {
  boost::asio::io_context io;
  ClientDeadline deadline(io.get_executor());
  Clock::time_point expired_at{};
  const Clock::time_point start = Clock::now();
  deadline.expect_within(1ms);
  deadline.watch([&] { expired_at = Clock::now(); });
  // Moved later before the timer fires: the timer fires early, looks, and
  // waits again.
  deadline.expect_by(start + 30ms);
  io.run();
  EXPECT_GE(expired_at - start, 30ms);
}

TEST(ClientDeadline, CancelEndsTheWatchWithoutExpiring) {
  boost::asio::io_context io;
  ClientDeadline deadline(io.get_executor());
  bool expired = false;
  deadline.expect_within(1h);
  deadline.watch([&] { expired = true; });
  boost::asio::post(io, [&] { deadline.cancel(); });
  io.run();
  EXPECT_FALSE(expired);
}

}  // namespace
}  // namespace orvane::control
