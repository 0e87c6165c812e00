#include "platform/os_error.h"

#include <windows.h>

#include <string_view>

#include "common/error_code_text.h"
#include "platform/win32/system_message.h"
#include "platform/win32/wide_text.h"

namespace orvane::platform {

namespace {

inline constexpr DWORD MESSAGE_BUFFER_UNITS = 2048;
// Codes with this bit set are NTSTATUS values carried as system error codes;
// NTDLL's message table holds their text.
inline constexpr DWORD NTSTATUS_CODE_BIT = 0x10000000;

std::string_view trim_trailing_space(std::string_view text) {
  while (!text.empty()) {
    const char last = text.back();
    if (last != ' ' && last != '\t' && last != '\r' && last != '\n' && last != '\v' &&
        last != '\f') {
      break;
    }
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

Result<std::string> system_message(int code) {
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD message_id = static_cast<DWORD>(code);
  HMODULE module = nullptr;
  if ((message_id & NTSTATUS_CODE_BIT) != 0) {
    message_id &= ~NTSTATUS_CODE_BIT;
    module = ::GetModuleHandleW(L"NTDLL.DLL");
    flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  wchar_t buffer[MESSAGE_BUFFER_UNITS];
  const DWORD length =
      ::FormatMessageW(flags, module, message_id, 0, buffer, MESSAGE_BUFFER_UNITS, nullptr);
  if (length == 0) {
    const int lookup_error = static_cast<int>(::GetLastError());
    return Error{"OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
                 std::to_string(lookup_error) + ")"};
  }
  std::optional<std::string> message = to_utf8(std::wstring_view(buffer, length));
  if (!message) {
    return Error{"OS Error " + std::to_string(code) +
                 " (FormatMessageW() returned invalid UTF-16)"};
  }
  return std::string(trim_trailing_space(*message));
}

std::string os_error_text(int code) {
  Result<std::string> message = system_message(code);
  if (!message) {
    return message.error().text;
  }
  return os_error_code_text(*message, code);
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

}  // namespace orvane::platform
