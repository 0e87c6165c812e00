// The flow control of start bodies on an HTTP/2 connection: which streams hold
// one of the few body places and have their window open, the line of streams
// waiting for one, and the connection's window given back as bodies are used
// up. Members of Http2Session, on the connection's worker thread.
#include <algorithm>

#include "bounds.h"
#include "control/http2/http2_session.h"

namespace orvane::control {

void Http2Session::open_window(std::int32_t id) {
  nghttp2_submit_window_update(session_.get(), NGHTTP2_FLAG_NONE, id, HTTP2_BODY_WINDOW);
}

void Http2Session::ask_body_place(Http2Stream& stream) {
  if (body_places_taken_ < HTTP2_BODIES_AT_ONCE) {
    ++body_places_taken_;
    stream.has_body_place = true;
    change(Http2Event::BodyBegun);
    stream.body_begun = state_.bodies_begun.back();
    open_window(stream.id);
    return;
  }
  waiting_for_place_.push_back(stream.id);
}

void Http2Session::free_body_place(Http2Stream& stream) {
  if (!stream.has_body_place) {
    // It may still wait for a place: only streams that wait stay in the line,
    // so it never grows past the open streams.
    if (auto at = std::find(waiting_for_place_.begin(), waiting_for_place_.end(), stream.id);
        at != waiting_for_place_.end()) {
      waiting_for_place_.erase(at);
    }
    return;
  }
  stream.has_body_place = false;
  change(Http2Event::BodyEnded, stream.body_begun);
  --body_places_taken_;
  while (!waiting_for_place_.empty() && body_places_taken_ < HTTP2_BODIES_AT_ONCE) {
    const std::int32_t next = waiting_for_place_.front();
    waiting_for_place_.pop_front();
    Http2Stream* waiting = find_stream(next);
    if (waiting != nullptr) {
      ask_body_place(*waiting);
    }
  }
}

void Http2Session::release_body(Http2Stream& stream) {
  const std::size_t held = stream.body.bytes.size();
  std::string().swap(stream.body.bytes);
  if (held != 0 && session_) {
    give_back_connection_window(held);
  }
}

void Http2Session::give_back_connection_window(std::size_t bytes) {
  // At once, not when half the connection's window has been used up (nghttp2's
  // own rule): bytes used but not yet given back could otherwise leave the
  // bodies that hold a place too little window to finish, and no body that
  // cannot finish is ever used up.
  if (bytes != 0) {
    nghttp2_submit_window_update(session_.get(), NGHTTP2_FLAG_NONE, 0,
                                 static_cast<std::int32_t>(bytes));
  }
}

}  // namespace orvane::control
