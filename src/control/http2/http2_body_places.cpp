#include "control/http2/http2_body_places.h"

#include <algorithm>
#include <cassert>

#include "bounds.h"

namespace orvane::control {

bool Http2BodyPlaces::ask(std::int32_t id) {
  if (taken_ < HTTP2_BODIES_AT_ONCE) {
    ++taken_;
    return true;
  }
  waiting_.push_back(id);
  return false;
}

void Http2BodyPlaces::leave_line(std::int32_t id) {
  if (auto at = std::find(waiting_.begin(), waiting_.end(), id); at != waiting_.end()) {
    waiting_.erase(at);
  }
}

void Http2BodyPlaces::free_place() {
  assert(taken_ != 0);
  --taken_;
}

std::optional<std::int32_t> Http2BodyPlaces::next_in_line() {
  if (waiting_.empty() || taken_ >= HTTP2_BODIES_AT_ONCE) {
    return std::nullopt;
  }
  const std::int32_t next = waiting_.front();
  waiting_.erase(waiting_.begin());
  return next;
}

}  // namespace orvane::control
