// The one rule for a client's time, shared by the protocol sniffer and both
// sessions: while the client owes the connection something (a request head, a
// body, taking a reply) it has until a deadline, and past it the owner's
// `expired` step runs. Moving the deadline touches no timer: the one timer of
// a connection fires, looks, and waits again. Used on the connection's
// executor only.
#pragma once

#include <boost/asio/bind_allocator.hpp>
#include <chrono>

#include "bounds.h"
#include "control/session/control_socket.h"

namespace orvane::control {

class ClientDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ClientDeadline(const ControlExecutor& executor) : timer_(executor) {}

  void expect_by(Clock::time_point deadline) {
    deadline_ = deadline;
    owed_ = true;
  }
  void expect_within(Clock::duration limit) { expect_by(Clock::now() + limit); }

  // Nothing is owed: our own side is busy, and no limit runs.
  void hold() { owed_ = false; }

  // Stops watching; the pending wait ends at once.
  void cancel() { timer_.cancel(); }

  // Watches until cancelled. Once the client lets a deadline pass, `expired()`
  // runs (it holds what keeps its owner alive), and watching goes on only if
  // it expects something new.
  template <class Expired>
  void watch(Expired expired) {
    timer_.expires_at(owed_ ? deadline_ : Clock::now() + HEAD_TIMEOUT);
    timer_.async_wait(boost::asio::bind_allocator(
        ExactBlocks<void>(),
        [this, expired = std::move(expired)](boost::system::error_code ec) mutable {
          if (ec) {
            return;
          }
          if (owed_ && Clock::now() >= deadline_) {
            owed_ = false;
            expired();
            if (!owed_) {
              return;
            }
          }
          watch(std::move(expired));
        }));
  }

 private:
  ControlTimer timer_;
  Clock::time_point deadline_;
  bool owed_ = false;
};

}  // namespace orvane::control
