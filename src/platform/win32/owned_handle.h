// Windows kernel handles under the one owner of every native handle,
// OwnedHandle (platform/owned_native.h): closed with CloseHandle when their
// owner is destroyed or replaced. Declared without <windows.h>: a HANDLE is a
// void*.
#pragma once

#include "platform/owned_native.h"

namespace orvane::platform {

// Takes what a Windows call gave: null and INVALID_HANDLE_VALUE (which calls
// give for failure, each its own) are both "none".
OwnedHandle own_handle(void* handle);

// The HANDLE held, or null for none.
void* handle_of(const OwnedHandle& owned);

}  // namespace orvane::platform
