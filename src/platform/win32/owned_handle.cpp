#include "platform/win32/owned_handle.h"

#include <windows.h>

#include <cstdint>

namespace orvane::platform {

void close_native(std::intptr_t native) { ::CloseHandle(reinterpret_cast<HANDLE>(native)); }

OwnedHandle own_handle(void* handle) {
  if (handle == nullptr) {
    return OwnedHandle();
  }
  // INVALID_HANDLE_VALUE is the owner's "none" already.
  return OwnedHandle(reinterpret_cast<std::intptr_t>(handle));
}

void* handle_of(const OwnedHandle& owned) {
  return owned.valid() ? reinterpret_cast<HANDLE>(owned.get()) : nullptr;
}

}  // namespace orvane::platform
