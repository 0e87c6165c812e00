#include "platform/thread_name.h"

#include <windows.h>

#include <string>

namespace orvane::platform {

namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up rather than linked: the import library of this tool chain does not
// name it, and systems older than Windows 10 1607 do not have it.
SetThreadDescriptionFn set_thread_description() {
  static const auto function = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr ? nullptr
                             : reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
                                   ::GetProcAddress(kernel, "SetThreadDescription")));
  }();
  return function;
}

}  // namespace

void name_this_thread(const char* name) {
  const SetThreadDescriptionFn set = set_thread_description();
  if (set == nullptr) {
    return;
  }
  // The names are ASCII, so each byte is its own UTF-16 unit.
  const std::string narrow(name);
  const std::wstring wide(narrow.begin(), narrow.end());
  (void)set(::GetCurrentThread(), wide.c_str());
}

}  // namespace orvane::platform
