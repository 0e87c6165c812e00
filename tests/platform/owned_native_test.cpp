#include "platform/owned_native.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace orvane::platform {
namespace {

// Every handle given back, in order: each must be given back exactly once,
// and "none" never.
std::vector<std::intptr_t> released;

void record_release(std::intptr_t native) { released.push_back(native); }

using Owned = OwnedNative<record_release>;

TEST(OwnedNative, EachHandleIsGivenBackOnceByItsLastOwner) {
  released.clear();
  {
    Owned none;
    Owned first(3);
    Owned moved(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(moved.get(), 3);
    EXPECT_FALSE(none.valid());
    EXPECT_FALSE(first.valid());
    EXPECT_TRUE(moved.valid());

    Owned replaced(4);
    replaced = std::move(moved);  // gives back 4 at once, takes 3
    EXPECT_EQ(released, std::vector<std::intptr_t>{4});
    EXPECT_EQ(replaced.get(), 3);

    Owned& same = replaced;
    replaced = std::move(same);  // a move onto itself keeps the handle
    EXPECT_EQ(replaced.get(), 3);
    EXPECT_EQ(released, std::vector<std::intptr_t>{4});
  }
  EXPECT_EQ(released, (std::vector<std::intptr_t>{4, 3}));
}

}  // namespace
}  // namespace orvane::platform
