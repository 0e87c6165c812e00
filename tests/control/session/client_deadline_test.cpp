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

// The owner's look runs while it asks for looks, and the deadline still
// expires once it stops asking.
TEST(ClientDeadline, LooksRunUntilStoppedAndTheDeadlineStillHolds) {
  boost::asio::io_context io;
  ClientDeadline deadline(io.get_executor());
  int looks = 0;
  int expired = 0;
  deadline.expect_within(1h);
  deadline.look_every(1ms);
  deadline.watch([&] { ++expired; },
                 [&] {
                   if (++looks == 3) {
                     deadline.stop_looking();
                     deadline.expect_by(Clock::now());
                   }
                 });
  io.run();
  EXPECT_EQ(looks, 3);
  EXPECT_EQ(expired, 1);
}

// A wait under way that ends later than the look asked for is cut short; a
// look that cancels ends the watch.
TEST(ClientDeadline, ALookAskedForCutsALongWaitShort) {
  boost::asio::io_context io;
  ClientDeadline deadline(io.get_executor());
  int looks = 0;
  bool expired = false;
  deadline.expect_within(1h);
  deadline.watch([&] { expired = true; },
                 [&] {
                   ++looks;
                   deadline.cancel();
                 });
  boost::asio::post(io, [&] { deadline.look_within(1ms); });
  io.run();
  EXPECT_EQ(looks, 1);
  EXPECT_FALSE(expired);
}

}  // namespace
}  // namespace orvane::control
