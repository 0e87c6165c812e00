// What an HTTP/1 connection is doing, as far as the client's time goes, what
// it knows of the request in hand, and the one rule that turns it into a
// deadline. Every change goes through `apply`; `due` reads the rule. A plain
// value owned by its session, used on the connection's worker thread only.
#pragma once

#include <chrono>
#include <optional>

namespace orvane::control {

enum class Http1Event {
  HeadAwaited,       // a request head is read (again, after a mend: by the same time)
  HeadRead,          // that read ended
  SkippedEmptyLine,  // the empty line before the request line was read past
  MendedVersion,     // a later minor version of HTTP/1 was taken as 1.1
  BodyOverLimit,     // the declared length passes the start body's limit
  LastReply,         // the connection is not reused after this request's reply
  ContinueSent,      // 100 Continue went out: the client may send the body
  BodyAwaited,       // a body is read, or one no route read is drained
  BodyRead,          // that read ended
  ReplyBegun,        // our reply goes out
  ReplyTaken,        // its write ended
  RequestEnded,      // the reply is out and the body read past: the next request may come
  Closing,           // our sending side is shut; what still arrives is read and dropped
};

// What the client owes, and by when:
// - a request head within HEAD_TIMEOUT of the opening or of the end of the
//   previous request; reading it again after a mend does not move that time;
// - a body, or the rest of one no route read, within HEAD_TIMEOUT of the
//   read's start;
// - to take our reply within REPLY_TIMEOUT of the write's start;
// - once closing, to stop sending within LINGER_TIMEOUT.
// It owes nothing while only our side is busy (the head is judged, a handler
// runs, 100 Continue goes out).
struct Http1SessionState {
  using Clock = std::chrono::steady_clock;

  enum class Owed { Nothing, Head, Body, ReplyTaken, Quiet };

  Owed owed = Owed::Head;
  Clock::time_point owed_since;  // when the read or write the client owes began
  Clock::time_point head_due;    // of the request being read, or the next one
  // Of the request being read or answered; cleared when it ends.
  bool skipped_empty_line = false;
  bool mended_version = false;
  bool body_over_limit = false;
  bool continue_sent = false;
  bool last_reply = false;
  // Of the connection.
  bool closing = false;

  explicit Http1SessionState(Clock::time_point opened);

  void apply(Http1Event event, Clock::time_point now);

  // By when the client must have done what it owes; none while only our own
  // side is busy.
  std::optional<Clock::time_point> due() const;
};

}  // namespace orvane::control
