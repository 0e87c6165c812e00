// The stream ids a client has used on one HTTP/2 connection, as far as they
// decide whether a HEADERS frame may come. A client opens streams with ids
// that only grow; an id it skipped is closed for good, and a request on it is
// a connection error (PROTOCOL_ERROR). nghttp2 cannot tell such an id from one
// it has forgotten (a stream opened and closed long ago, where trailers may
// still come after our RST_STREAM), so it ignores both; this record knows the
// ids that were skipped and were never opened. Plain value; one session's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::control {

class Http2StreamIds {
 public:
  // The ranges of skipped ids kept; past it the oldest is forgotten, and a
  // request on one of its ids is then ignored, as nghttp2 ignores it.
  static constexpr std::size_t MOST_GAPS = 32;

  // A HEADERS frame began on client stream `id` (odd). False when `id` was
  // skipped earlier: the connection must end with PROTOCOL_ERROR.
  bool accept_headers(std::uint32_t id);

 private:
  struct Gap {
    std::uint32_t first;  // odd ids first..last, both included
    std::uint32_t last;
  };
  std::uint32_t highest_ = 0;  // the highest id a HEADERS frame opened
  std::vector<Gap> gaps_;      // oldest first
};

}  // namespace orvane::control
