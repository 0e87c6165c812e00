// The one rule for a client's time, shared by the protocol sniffer and both
// sessions: while the client owes the connection something (a request head, a
// body, taking a reply) it has until a deadline, and past it the owner's
// `expired` step runs. Moving the deadline touches no timer: the one timer of
// a connection fires, looks, and waits again. Used on the connection's
// executor only.
//
// An owner may also have the timer fire within a period of each wait, to look
// at its own state (an idle HTTP/2 session, whether to hibernate): the waits
// only get shorter, with no timer operation on the way of a request.
#pragma once

#include <algorithm>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/error.hpp>
#include <chrono>
#include <optional>
#include <utility>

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
  void cancel() {
    stopped_ = true;
    timer_.cancel();
  }

  // From the next wait on, `look()` runs within `every` of each wait's start.
  void look_every(Clock::duration every) { look_every_ = every; }
  // As look_every, and a wait under way that would end later is cut short
  // (one timer operation).
  void look_within(Clock::duration every) {
    look_every_ = every;
    if (!stopped_ && timer_.expiry() > Clock::now() + every) {
      rewait_ = true;
      timer_.cancel();
    }
  }
  void stop_looking() { look_every_.reset(); }

  // Watches until cancelled. Once the client lets a deadline pass, `expired()`
  // runs (it holds what keeps its owner alive), and watching goes on only if
  // it expects something new; any other time the timer fires, `look()` runs.
  template <class Expired>
  void watch(Expired expired) {
    watch(std::move(expired), [] {});
  }
  template <class Expired, class Look>
  void watch(Expired expired, Look look) {
    if (stopped_) {
      return;
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point until = owed_ ? deadline_ : now + HEAD_TIMEOUT;
    if (look_every_) {
      until = std::min(until, now + *look_every_);
    }
    timer_.expires_at(until);
    timer_.async_wait(boost::asio::bind_allocator(
        ExactBlocks<void>(), [this, expired = std::move(expired),
                              look = std::move(look)](boost::system::error_code ec) mutable {
          const bool rewait = std::exchange(rewait_, false);
          if (ec) {
            if (rewait && ec == boost::asio::error::operation_aborted) {
              watch(std::move(expired), std::move(look));
            }
            return;
          }
          if (owed_ && Clock::now() >= deadline_) {
            owed_ = false;
            expired();
            if (!owed_) {
              return;
            }
          } else {
            look();
          }
          watch(std::move(expired), std::move(look));
        }));
  }

 private:
  ControlTimer timer_;
  Clock::time_point deadline_;
  std::optional<Clock::duration> look_every_;
  bool owed_ = false;
  bool stopped_ = false;
  bool rewait_ = false;
};

}  // namespace orvane::control
