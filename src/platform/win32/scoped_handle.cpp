#include "platform/win32/scoped_handle.h"

#include <windows.h>

namespace orvane::platform {

void ScopedHandle::reset(void* handle) {
  if (is_valid_handle(handle_)) {
    ::CloseHandle(handle_);
  }
  handle_ = handle;
}

bool ScopedHandle::is_valid_handle(void* handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace orvane::platform
