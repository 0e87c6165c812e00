// What Windows gives for a launched core: the handles of its process and of
// its primary thread, both closed when the record is released.
#pragma once

#include "platform/core_launch.h"
#include "platform/win32/scoped_handle.h"

namespace orvane::platform {

struct NativeProcess {
  ScopedHandle process;
  ScopedHandle thread;
};

}  // namespace orvane::platform
