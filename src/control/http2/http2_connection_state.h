// What an HTTP/2 connection is doing, as far as the client's time goes, and
// the one rule that turns it into a deadline. Every change goes through
// `apply`; `due` reads the rule. A plain value owned by its session, used on
// the connection's worker thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace orvane::control {

enum class Http2Event {
  BytesRead,       // the client's bytes arrived
  RequestHead,     // a request head is whole
  BodyBegun,       // a start body may come: its window is open
  BodyEnded,       // it is whole, over the limit, or reset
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

// What the client owes, and by when:
// - while replies wait to be sent, to take some of our bytes within
//   REPLY_TIMEOUT of our last write;
// - a start body whose window is open, whole within HEAD_TIMEOUT of that;
// - once idle, a request head within HEAD_TIMEOUT of the opening, the last
//   request head or our last reply. Nothing else counts: PING, SETTINGS,
//   WINDOW_UPDATE or DATA nobody asked for do not keep a connection open;
// - after GOAWAY, to take it within REPLY_TIMEOUT.
// It owes nothing while only our side is busy (a handler runs).
struct Http2ConnectionState {
  using Clock = std::chrono::steady_clock;

  bool feeding = false;         // nghttp2 is reading input; replies made meanwhile go out after
  bool writing = false;         // a write is under way
  bool reply_in_write = false;  // the last reply's tail is in the write under way
  bool going_away = false;
  bool closed = false;
  std::size_t replies_pending = 0;              // handlers still running
  std::size_t replies_unsent = 0;               // submitted replies whose body is not all sent
  Clock::time_point last_read;                  // the client's last bytes: a request's arrival
  Clock::time_point last_write;                 // last write begun or ended
  Clock::time_point idle_since;                 // opening, last request head or our last reply
  std::vector<Clock::time_point> bodies_begun;  // one per open body window

  explicit Http2ConnectionState(Clock::time_point opened)
      : last_read(opened), last_write(opened), idle_since(opened) {}

  // `body_begun` names the body of BodyEnded: the time its BodyBegun was applied.
  void apply(Http2Event event, Clock::time_point now, Clock::time_point body_begun = {});

  // A write is under way, or a reply waits to be sent.
  bool sending() const { return writing || replies_unsent != 0; }

  // By when the client must have done what it owes; none while only our own
  // side is busy or once the connection is closed.
  std::optional<Clock::time_point> due() const;
};

}  // namespace orvane::control
