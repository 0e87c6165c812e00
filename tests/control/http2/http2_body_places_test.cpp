#include "control/http2/http2_body_places.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "bounds.h"

namespace orvane::control {
namespace {

// The streams past the places wait in the order they asked; one that leaves
// the line is never handed a place, and a freed place goes to the next in line.
TEST(Http2BodyPlaces, PlacesAndTheLine) {
  Http2BodyPlaces places;
  std::int32_t id = 1;
  for (std::size_t i = 0; i < HTTP2_BODIES_AT_ONCE; ++i, id += 2) {
    EXPECT_TRUE(places.ask(id));
  }
  const std::int32_t first = id, second = id + 2, third = id + 4;
  EXPECT_FALSE(places.ask(first));
  EXPECT_FALSE(places.ask(second));
  EXPECT_FALSE(places.ask(third));
  EXPECT_EQ(places.next_in_line(), std::nullopt);  // no place is free

  places.leave_line(second);
  places.leave_line(99);  // never in line: nothing changes
  places.free_place();
  EXPECT_EQ(places.next_in_line(), first);
  EXPECT_TRUE(places.ask(first));
  EXPECT_EQ(places.next_in_line(), std::nullopt);

  places.free_place();
  places.free_place();
  std::vector<std::int32_t> given;
  while (const std::optional<std::int32_t> next = places.next_in_line()) {
    given.push_back(*next);
    EXPECT_TRUE(places.ask(*next));
  }
  EXPECT_EQ(given, std::vector<std::int32_t>{third});
  EXPECT_TRUE(places.ask(third + 2));  // one place is still free
}

}  // namespace
}  // namespace orvane::control
