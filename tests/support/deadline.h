// Deadlines for the end-to-end tests. Every wait in the suite is bounded: it
// either sees the awaited event or gives up when its deadline has passed, so a
// broken service makes a test fail rather than hang.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace orvane::e2e {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

class Deadline {
 public:
  static Deadline in(Millis span) { return Deadline(Clock::now() + span); }

  bool passed() const { return Clock::now() >= at_; }

  // What is left, clamped to zero, in whole milliseconds (for poll()).
  int remaining_ms() const {
    auto left = std::chrono::duration_cast<Millis>(at_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
  }

 private:
  explicit Deadline(Clock::time_point at) : at_(at) {}
  Clock::time_point at_;
};

// Checks `done` until it holds or the deadline passes; returns its last result.
// The pause between checks grows from 2 ms to 50 ms, so quick events are seen
// quickly and slow ones do not spin.
template <class Predicate>
bool wait_until(Deadline deadline, Predicate done) {
  Millis pause{2};
  while (true) {
    if (done()) {
      return true;
    }
    if (deadline.passed()) {
      return done();
    }
    std::this_thread::sleep_for(std::min<Millis>(pause, Millis{deadline.remaining_ms() + 1}));
    pause = std::min<Millis>(pause * 2, Millis{50});
  }
}

}  // namespace orvane::e2e
