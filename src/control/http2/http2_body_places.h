// Which start bodies of one HTTP/2 connection may arrive at once: the
// HTTP2_BODIES_AT_ONCE places (see bounds.h) and the line of streams waiting
// for one. A plain value owned by its session, used on the connection's worker
// thread only; opening and closing the windows is the session's part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::control {

class Http2BodyPlaces {
 public:
  // Takes a place for the stream if one is free (true); else the stream waits
  // in line.
  bool ask(std::int32_t id);

  // The stream no longer waits (its body ended or it closed before its turn).
  void leave_line(std::int32_t id);

  // A stream that held a place is done with it.
  void free_place();

  // The next stream in line, once a place is free; it leaves the line and
  // asks again.
  std::optional<std::int32_t> next_in_line();

 private:
  std::size_t taken_ = 0;
  // Only streams that wait stay in the line, so it never grows past the open
  // streams (100): a vector, which holds nothing until one waits, where a
  // deque would take a block of its own for every connection.
  std::vector<std::int32_t> waiting_;
};

}  // namespace orvane::control
