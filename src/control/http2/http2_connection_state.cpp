#include "control/http2/http2_connection_state.h"

#include <algorithm>

#include "bounds.h"

namespace orvane::control {

void Http2ConnectionState::apply(Http2Event event, Clock::time_point now,
                                 Clock::time_point body_begun) {
  switch (event) {
    case Http2Event::BytesRead:
      last_read = now;
      break;
    case Http2Event::RequestHead:
      idle_since = now;
      break;
    case Http2Event::BodyBegun:
      bodies_begun.push_back(now);
      break;
    case Http2Event::BodyEnded:
      if (auto at = std::find(bodies_begun.begin(), bodies_begun.end(), body_begun);
          at != bodies_begun.end()) {
        bodies_begun.erase(at);
      }
      break;
    case Http2Event::FeedBegun:
      feeding = true;
      break;
    case Http2Event::FeedEnded:
      feeding = false;
      break;
    case Http2Event::WriteBegun:
      writing = true;
      last_write = now;
      break;
    case Http2Event::WriteEnded:
      writing = false;
      last_write = now;
      if (reply_in_write) {
        // The idle count starts once the last reply is taken, not when a
        // slow client's last write of it began.
        reply_in_write = false;
        idle_since = now;
      }
      break;
    case Http2Event::HandlerBegun:
      ++replies_pending;
      break;
    case Http2Event::HandlerEnded:
      --replies_pending;
      idle_since = now;
      break;
    case Http2Event::ReplySubmitted:
      ++replies_unsent;
      last_write = now;
      break;
    case Http2Event::ReplyQueued:
      last_write = now;
      idle_since = now;
      break;
    case Http2Event::ReplySent:
      --replies_unsent;
      reply_in_write = true;
      idle_since = now;
      break;
    case Http2Event::GoingAway:
      going_away = true;
      break;
    case Http2Event::Closed:
      closed = true;
      break;
  }
}

std::optional<Http2ConnectionState::Clock::time_point> Http2ConnectionState::due() const {
  if (closed) {
    return std::nullopt;
  }
  if (going_away) {
    return last_write + REPLY_TIMEOUT;
  }
  std::optional<Clock::time_point> due;
  auto owe = [&due](Clock::time_point by) { due = due ? std::min(*due, by) : by; };
  if (sending()) {
    // A client that takes none of our bytes while replies wait would hold them,
    // up to a full core log each, for ever.
    owe(last_write + REPLY_TIMEOUT);
  }
  if (!bodies_begun.empty()) {
    owe(*std::min_element(bodies_begun.begin(), bodies_begun.end()) + HEAD_TIMEOUT);
  }
  if (due || replies_pending != 0) {
    return due;
  }
  return idle_since + HEAD_TIMEOUT;
}

}  // namespace orvane::control
