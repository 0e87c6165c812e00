#include "control/http2/http2_connection_state.h"

#include <algorithm>

#include "bounds.h"

namespace orvane::control {

void Http2ConnectionState::apply(Http2Event event, Clock::time_point now) {
  switch (event) {
    case Http2Event::BytesRead:
      last_read = now;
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
      break;
    case Http2Event::HandlerBegun:
      ++replies_pending;
      break;
    case Http2Event::HandlerEnded:
      --replies_pending;
      break;
    case Http2Event::ReplySubmitted:
      ++replies_unsent;
      last_write = now;
      break;
    case Http2Event::ReplyQueued:
      last_write = now;
      break;
    case Http2Event::ReplySent:
      --replies_unsent;
      break;
    case Http2Event::GoingAway:
      going_away = true;
      last_read = now;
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
  if (sending()) {
    // A client that takes none of our bytes while replies wait would hold them,
    // up to a full core log each, for ever.
    return last_write + REPLY_TIMEOUT;
  }
  if (replies_pending != 0) {
    return std::nullopt;
  }
  // Idle: counted from what came last, the client's bytes or our reply.
  return std::max(last_read, last_write) + HEAD_TIMEOUT;
}

}  // namespace orvane::control
