// A stand-in for a system command (icacls) in the installers' tests under
// Wine, where the real one does nothing: it appends its arguments, as
// CommandLineToArgvW parses them and joined by single spaces, as one UTF-8
// line to C:\orvane-recorded-commands.txt, and exits with status 0, or 1 when
// C:\orvane-refuse-commands exists (a command that fails).
#include <windows.h>
// Needs <windows.h> first.
#include <shellapi.h>

#include <string>

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring line;
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    line += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
  }
  line += L"\n";
  const int needed = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), needed,
                      nullptr, nullptr);
  HANDLE file = CreateFileW(L"C:\\orvane-recorded-commands.txt", FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  return GetFileAttributesW(L"C:\\orvane-refuse-commands") == INVALID_FILE_ATTRIBUTES ? 0 : 1;
}
