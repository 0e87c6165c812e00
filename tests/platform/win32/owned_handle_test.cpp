#include "platform/win32/owned_handle.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string_view>
#include <utility>

namespace orvane::platform {
namespace {

bool is_open(HANDLE handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) != 0;
}

// Windows calls mark failure with null or with INVALID_HANDLE_VALUE, each its
// own: both must be "none", never closed and never handed on as a handle.
TEST(OwnedHandle, WhatACallGaveIsOwnedOrNone) {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  struct Case {
    std::string_view name;
    HANDLE given;
    bool owned;
  };
  const Case cases[] = {
      {"null", nullptr, false},
      {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE, false},
      {"an event", event, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OwnedHandle owned = own_handle(c.given);
    EXPECT_EQ(owned.valid(), c.owned);
    EXPECT_EQ(handle_of(owned), c.owned ? c.given : nullptr);
  }
  EXPECT_FALSE(is_open(event)) << "the owner of the event closed it";
}

// The handle is closed by its last owner, once, and not by an owner it was
// moved away from.
TEST(OwnedHandle, TheLastOwnerClosesTheHandle) {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    OwnedHandle first = own_handle(event);
    OwnedHandle second;
    {
      OwnedHandle moved(std::move(first));
      EXPECT_FALSE(first.valid());
      EXPECT_EQ(handle_of(first), nullptr);
      second = std::move(moved);
    }
    EXPECT_TRUE(is_open(event)) << "an owner it was moved away from closed it";
    EXPECT_EQ(handle_of(second), event);
  }
  EXPECT_FALSE(is_open(event));
}

}  // namespace
}  // namespace orvane::platform
