#include "control/http2/http2_stream_ids.h"

#include <algorithm>

namespace orvane::control {

bool Http2StreamIds::accept_headers(std::uint32_t id) {
  if (id > highest_) {
    const std::uint32_t next = highest_ == 0 ? 1 : highest_ + 2;
    if (id > next) {
      if (gaps_.size() == MOST_GAPS) {
        gaps_.erase(gaps_.begin());
      }
      gaps_.push_back({next, id - 2});
    }
    highest_ = id;
    return true;
  }
  // Ids at or below the highest: an open stream's trailers, or a stream
  // nghttp2 still knows or has forgotten; only a skipped one is surely wrong.
  return std::none_of(gaps_.begin(), gaps_.end(),
                      [id](const Gap& gap) { return id >= gap.first && id <= gap.last; });
}

}  // namespace orvane::control
