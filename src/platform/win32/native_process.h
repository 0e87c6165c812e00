// What Windows gives for a launched core: the handles of its process and of
// its primary thread, both closed when the service's hold is released.
#pragma once

#include "platform/core_launch.h"
#include "platform/win32/owned_handle.h"

namespace orvane::platform {

struct NativeProcess {
  OwnedHandle process;
  OwnedHandle thread;
};

}  // namespace orvane::platform
