#include "control/http2/http2_stream_ids.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::control {
namespace {

TEST(Http2StreamIds, OnlyIdsSkippedEarlierAreRefused) {
  struct Step {
    std::uint32_t id;
    bool accepted;
  };
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
  } cases[] = {
      {"ids in order", {{1, true}, {3, true}, {5, true}}},
      {"a lower id never opened", {{5, true}, {3, false}, {1, false}}},
      {"trailers on an open or earlier stream", {{1, true}, {3, true}, {3, true}, {1, true}}},
      {"a gap in the middle", {{1, true}, {7, true}, {3, false}, {5, false}, {1, true}, {9, true}}},
      {"the highest id again", {{9, true}, {9, true}, {7, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Http2StreamIds ids;
    for (const Step& step : c.steps) {
      EXPECT_EQ(ids.accept_headers(step.id), step.accepted) << "stream " << step.id;
    }
  }
}

// Only the newest gaps are kept: a request on an id of an older one is let
// through to nghttp2, which ignores it.
TEST(Http2StreamIds, TheOldestGapIsForgottenPastTheLimit) {
  Http2StreamIds ids;
  std::uint32_t id = 1;
  for (std::size_t i = 0; i <= Http2StreamIds::MOST_GAPS; ++i) {
    id += 4;  // skips one id each time
    ASSERT_TRUE(ids.accept_headers(id));
  }
  EXPECT_TRUE(ids.accept_headers(3));   // the first gap, forgotten
  EXPECT_FALSE(ids.accept_headers(7));  // the second, still known
  EXPECT_FALSE(ids.accept_headers(id - 2));
}

}  // namespace
}  // namespace orvane::control
