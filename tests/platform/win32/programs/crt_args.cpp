// A core that reports its arguments as the C runtime parsed them: the argv
// that wmain receives comes from the runtime's own command-line parser (the
// one every C and C++ program gets), which differs from CommandLineToArgvW on
// some inputs. It writes "argc=N", then each argument from argv[0] on as the
// hexadecimal digits of its UTF-16 units, one line each, to standard error,
// and exits: hexadecimal keeps quotes, spaces, line feeds and unpaired
// surrogates distinct.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  std::string text = "argc=" + std::to_string(argc) + "\n";
  const char* digits = "0123456789abcdef";
  for (int i = 0; i < argc; ++i) {
    for (const wchar_t* unit = argv[i]; *unit != L'\0'; ++unit) {
      const unsigned value = static_cast<unsigned>(*unit);
      for (int shift = 12; shift >= 0; shift -= 4) {
        text.push_back(digits[(value >> shift) & 0xF]);
      }
    }
    text.push_back('\n');
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
  return 0;
}
