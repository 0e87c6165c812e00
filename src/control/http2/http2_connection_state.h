// What an HTTP/2 connection is doing, as far as the client's time goes, and
// the one rule that turns it into a deadline. Every change goes through
// `apply`; `due` reads the rule. A plain value owned by its session, used on
// the connection's worker thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace orvane::control {

enum class Http2Event {
  BytesRead,       // the client's bytes arrived
  FeedBegun,       // nghttp2 reads the input ...
  FeedEnded,       // ... and whoever fed it writes after
  WriteBegun,      // bytes of ours go out
  WriteEnded,      // and are taken
  HandlerBegun,    // a request went to its handler
  HandlerEnded,    // and its reply is made
  ReplySubmitted,  // a reply with a body waits to be sent
  ReplyQueued,     // a reply without one (to HEAD) is handed to nghttp2
  ReplySent,       // its body is all handed to the writer, or the client reset it
  GoingAway,       // the client let a deadline pass: GOAWAY goes out
  Closed,
};

struct Http2ConnectionState {
  using Clock = std::chrono::steady_clock;

  bool feeding = false;  // nghttp2 is reading input; replies made meanwhile go out after
  bool writing = false;  // a write is under way
  bool going_away = false;
  bool closed = false;
  std::size_t replies_pending = 0;  // handlers still running
  std::size_t replies_unsent = 0;   // submitted replies whose body is not all sent
  Clock::time_point last_read;
  Clock::time_point last_write;  // last write begun or ended

  explicit Http2ConnectionState(Clock::time_point opened) : last_read(opened), last_write(opened) {}

  void apply(Http2Event event, Clock::time_point now);

  // A write is under way, or a reply waits to be sent.
  bool sending() const { return writing || replies_unsent != 0; }

  // By when the client must have done what it owes; none while only our own
  // side is busy (a handler runs) or once the connection is closed.
  std::optional<Clock::time_point> due() const;
};

}  // namespace orvane::control
