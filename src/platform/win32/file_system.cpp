// Path services for core path validation: the executable's own path and the
// canonical form, the final path of the opened object in DOS volume form
// (\\?\C:\...). The component rules are in path_components.cpp.
#include "platform/file_system.h"

#include <windows.h>

#include <optional>

#include "platform/os_error.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/wide_text.h"

namespace orvane::platform {

namespace {

inline constexpr DWORD FIRST_PATH_UNITS = MAX_PATH;

Result<std::string> utf8_path(std::wstring_view wide) {
  std::optional<std::string> path = to_utf8(wide);
  if (!path) {
    return Error{"path is not valid Unicode"};
  }
  return std::move(*path);
}

// Calls `fill(buffer, size)`, which follows the usual contract of the wide path
// API (0 on failure, the units needed including the NUL when the buffer is too
// small, else the units written without it), with a buffer enlarged until the
// whole path fits.
template <class Fill>
Result<std::wstring> read_path(Fill fill) {
  std::wstring buffer(FIRST_PATH_UNITS, L'\0');
  for (;;) {
    // Some failures (an empty name given to GetFullPathNameW) leave the last
    // error as it was; cleared first, they are not reported as success or as
    // an earlier call's error.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD result = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (result == 0) {
      const DWORD code = ::GetLastError();
      return Error{
          os_error_text(static_cast<int>(code != ERROR_SUCCESS ? code : ERROR_INVALID_NAME))};
    }
    if (result < buffer.size()) {
      buffer.resize(result);
      return buffer;
    }
    buffer.resize(result);
  }
}

}  // namespace

Result<std::string> own_executable_path() {
  // GetModuleFileNameW does not say how much it needs: it truncates and returns
  // the buffer's size, so the buffer is doubled until the path fits.
  std::wstring buffer(FIRST_PATH_UNITS, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) {
      return Error{last_os_error_text()};
    }
    if (length < size) {
      buffer.resize(length);
      return utf8_path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string> canonical_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return Error{"strings passed to WinAPI cannot contain NULs"};
  }
  std::optional<std::wstring> wide = to_wide(path);
  if (!wide) {
    return Error{"path is not valid UTF-8"};
  }
  Result<std::wstring> full = read_path([&](wchar_t* buffer, DWORD size) {
    return ::GetFullPathNameW(wide->c_str(), size, buffer, nullptr);
  });
  if (!full) {
    return full.error();
  }
  // No access is asked for, only the name: any file or directory the service
  // can see opens, whoever else has it open.
  ScopedHandle file(::CreateFileW(full->c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    return Error{last_os_error_text()};
  }
  Result<std::wstring> final_path = read_path([&](wchar_t* buffer, DWORD size) {
    return ::GetFinalPathNameByHandleW(file.get(), buffer, size, 0);
  });
  if (!final_path) {
    return final_path.error();
  }
  return utf8_path(*final_path);
}

}  // namespace orvane::platform
