#include "control/session/render_holds.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane::control {
namespace {

// Each render a little over a third of the budget: two fit, three do not.
std::shared_ptr<const std::string> render_of_a_third(char fill) {
  return std::make_shared<const std::string>(CORE_LOG_RENDER_BUDGET / 3 + 1, fill);
}

struct Closes {
  std::vector<int> closed;
  std::function<void()> closer(int who) {
    return [this, who] { closed.push_back(who); };
  }
};

TEST(RenderHolds, HoldersOfTheOldestRendersAreEndedPastTheBudget) {
  Closes closes;
  const std::size_t size = render_of_a_third('x')->size();
  {
    auto a = render_of_a_third('a');
    RenderHold first_a = RenderHold::take(a, closes.closer(1));
    RenderHold second_a = RenderHold::take(a, closes.closer(2));  // shared: counted once
    a.reset();  // from here on only the replies hold it
    RenderHold first_b = RenderHold::take(render_of_a_third('b'), closes.closer(3));
    EXPECT_EQ(render_bytes_held(), 2 * size);
    EXPECT_TRUE(closes.closed.empty());

    RenderHold first_c = RenderHold::take(render_of_a_third('c'), closes.closer(4));
    EXPECT_EQ(closes.closed, (std::vector<int>{1, 2}));  // every holder of the oldest
    EXPECT_EQ(render_bytes_held(), 2 * size);

    first_b.reset();  // sent: it frees its share at once
    EXPECT_EQ(render_bytes_held(), size);
  }
  // Ended holders let go of tickets already forgotten; nothing is left.
  EXPECT_EQ(render_bytes_held(), 0u);
}

// A connection ended for the budget frees its render only when its own thread
// gets to it; until then that render still takes memory, and the next render
// over the budget ends the next oldest holder too.
TEST(RenderHolds, RendersOfEndedHoldersCountUntilTheyAreFreed) {
  Closes closes;
  auto a = render_of_a_third('a');  // the ended connection's own reference
  RenderHold hold_a = RenderHold::take(a, closes.closer(1));
  RenderHold hold_b = RenderHold::take(render_of_a_third('b'), closes.closer(2));
  RenderHold hold_c = RenderHold::take(render_of_a_third('c'), closes.closer(3));
  EXPECT_EQ(closes.closed, (std::vector<int>{1}));
  RenderHold hold_d = RenderHold::take(render_of_a_third('d'), closes.closer(4));
  EXPECT_EQ(closes.closed, (std::vector<int>{1, 2, 3}));  // a is not freed yet
  a.reset();
  RenderHold hold_e = RenderHold::take(render_of_a_third('e'), closes.closer(5));
  EXPECT_EQ(closes.closed, (std::vector<int>{1, 2, 3}));  // d and e fit
}

TEST(RenderHolds, TheNewestRenderIsKeptEvenAloneOverTheBudget) {
  Closes closes;
  auto huge = std::make_shared<const std::string>(CORE_LOG_RENDER_BUDGET + 1, 'h');
  RenderHold first = RenderHold::take(huge, closes.closer(1));
  RenderHold second = RenderHold::take(huge, closes.closer(2));
  EXPECT_TRUE(closes.closed.empty());
  EXPECT_EQ(render_bytes_held(), huge->size());
}

}  // namespace
}  // namespace orvane::control
