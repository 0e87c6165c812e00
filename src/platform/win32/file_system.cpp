// Path services for core path validation: the executable's own path and the
// canonical form, the final path of the opened object in DOS volume form
// (\\?\C:\...). The component rules are in path_components.cpp.
#include "platform/file_system.h"

#include <windows.h>

#include <optional>

#include "platform/os_error.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/volume_kind.h"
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

namespace {

// The absolute form of a path, from its text and the current directory:
// GetFullPathNameW opens nothing and asks no other host.
Result<std::wstring> full_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return Error{"strings passed to WinAPI cannot contain NULs"};
  }
  std::optional<std::wstring> wide = to_wide(path);
  if (!wide) {
    return Error{"path is not valid UTF-8"};
  }
  return read_path([&](wchar_t* buffer, DWORD size) {
    return ::GetFullPathNameW(wide->c_str(), size, buffer, nullptr);
  });
}

}  // namespace

bool may_lie_within(std::string_view path, std::string_view directory) {
  if (names_object_namespace(path)) {
    return false;
  }
  // The full form shows what the path rules make of the text: //host/x is a
  // share, and a device name such as NUL in any directory is \\.\NUL.
  Result<std::wstring> full = full_path(path);
  if (!full) {
    return true;  // the canonical form fails the same way, before any open
  }
  std::optional<std::string> text = to_utf8(*full);
  return text && same_volume_kind(volume_of(*text), volume_of(directory));
}

namespace {

// Opens an existing file or directory with the least that reading its final
// path needs:
// - no access right at all (the name is read from the handle, never the
//   contents), and every sharing mode, so that the open neither fails nor
//   gets in the way because someone else has the file open;
// - FILE_FLAG_BACKUP_SEMANTICS only so that a directory opens too (a core
//   path may name one); with no access asked, it grants nothing more;
// - links followed (no FILE_FLAG_OPEN_REPARSE_POINT): the final path is the
//   point of the check;
// - SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS: should a link still lead to a
//   pipe, its server learns nothing of the service's account and cannot act
//   as it. (The same bit asks a file kept in remote storage not to be
//   recalled, which an open for the name alone never needs either.)
// Paths of another volume kind never get here (may_lie_within).
HANDLE open_for_final_path(const std::wstring& full) {
  return ::CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS,
                       nullptr);
}

}  // namespace

Result<std::string> canonical_path(std::string_view path) {
  Result<std::wstring> full = full_path(path);
  if (!full) {
    return full.error();
  }
  OwnedHandle file = own_handle(open_for_final_path(*full));
  if (!file.valid()) {
    return Error{last_os_error_text()};
  }
  Result<std::wstring> final_path = read_path([&](wchar_t* buffer, DWORD size) {
    return ::GetFinalPathNameByHandleW(handle_of(file), buffer, size, 0);
  });
  if (!final_path) {
    return final_path.error();
  }
  return utf8_path(*final_path);
}

}  // namespace orvane::platform
