// A core for the Windows tests. It writes what it received to its standard
// error, "argc=N" and then "arg=[...]" for each argument after the program, as
// CommandLineToArgvW parses its command line, in UTF-8; then it acts on its
// one argument when that begins with "mode:":
//   mode:sleep        runs until it is ended
//   mode:lines:N      writes "line 1" .. "line N" to standard error, then runs on
//   mode:handle:V     writes "handle V inherited" or "handle V absent", for the
//                     handle value V of the launching process, then exits
//   mode:stdout       writes "to stdout" to standard output, then exits
// Any other argument: exits at once with status 0.
#include <windows.h>
// Needs <windows.h> first.
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string utf8(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int length = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), needed, nullptr, nullptr);
  return bytes;
}

void write_line(DWORD which, const std::string& line) {
  const std::string bytes = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

[[noreturn]] void run_on() {
  for (;;) {
    Sleep(INFINITE);
  }
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) {
    return 2;
  }
  write_line(STD_ERROR_HANDLE, "argc=" + std::to_string(argc));
  for (int i = 1; i < argc; ++i) {
    write_line(STD_ERROR_HANDLE, "arg=[" + utf8(argv[i]) + "]");
  }
  const std::string arg = argc > 1 ? utf8(argv[1]) : std::string();
  const std::string_view mode = std::string_view(arg).starts_with("mode:")
                                    ? std::string_view(arg).substr(5)
                                    : std::string_view();
  if (mode == "sleep") {
    run_on();
  }
  if (mode.starts_with("lines:")) {
    const int count = std::atoi(std::string(mode.substr(6)).c_str());
    for (int i = 1; i <= count; ++i) {
      write_line(STD_ERROR_HANDLE, "line " + std::to_string(i));
    }
    run_on();
  }
  if (mode.starts_with("handle:")) {
    const std::string value(mode.substr(7));
    auto handle = reinterpret_cast<HANDLE>(std::strtoull(value.c_str(), nullptr, 10));
    DWORD flags = 0;
    const bool inherited = GetHandleInformation(handle, &flags) != 0;
    write_line(STD_ERROR_HANDLE, "handle " + value + (inherited ? " inherited" : " absent"));
    return 0;
  }
  if (mode == "stdout") {
    write_line(STD_OUTPUT_HANDLE, "to stdout");
    return 0;
  }
  return 0;
}
