// A core for the Windows tests. It writes what it received to its standard
// error, "argc=N" and then "arg=[...]" for each argument after the program, as
// CommandLineToArgvW parses its command line, in UTF-8; then it acts on its
// one argument when that begins with "mode:":
//   mode:sleep        runs until it is ended
//   mode:lines:N      writes "line 1" .. "line N" to standard error, then runs on
//   mode:handle:V     writes "handle V inherited" or "handle V absent", for the
//                     handle value V of the launching process, then exits
//   mode:stdout       writes "to stdout" to standard output, then exits
//   mode:inherited    writes what it inherited, one "name=value" line each:
//                     priority-class, in-job, window-station, console, mark
//                     (the variable ORVANE_CORE_MARK), directory; exits
//   mode:keep-logging:N  writes "line 1" .. "line N" to standard error, one
//                     every 100 ms, counting the writes that fail; then writes
//                     that count to "logging_done" beside the nearest
//                     core_pids upwards, and runs on
//   mode:empty-write  writes no bytes to standard error (a WriteFile of 0
//                     bytes), then "after the empty write", then exits
//   mode:own-path     writes "own path=[P]", P its own file as the system
//                     names it (GetModuleFileNameW), then exits
// Any other argument: exits at once with status 0.
//
// Copied under the name of one of the end-to-end tests' core scripts
// (tests/support/cores/core_scripts.h), it behaves as that script instead, taking its
// one argument as the script does; every such core first records its process
// id in the file core_pids of the nearest directory upwards that has one:
//   sleeper.sh             runs until it is ended
//   print_args.sh          "argc=N" (arguments after the program), "arg=[...]"
//   emit.sh                the argument, a printf format of backslash escapes
//                          (\n \r \t \\ and octal \NNN), to standard error; exits
//   emit_and_wait.sh       the same, then records its id in "emitted"; runs on
//   stdout_and_stderr.sh   "to-stdout" to standard output, "to-stderr" to error
//   long_line.sh           N letters "a", then "\303\251tail\n"; runs on
//   count_lines.sh         the lines "1" to "N"; runs on
//   exit_now.sh            exits at once
//   flood.sh               "lines N" or "long N": N bytes of 40-byte lines, or
//                          N letters "a"; then "\n", "flood-end", a line that
//                          is not UTF-8, and more lines until a write fails
#include <windows.h>
// Needs <windows.h> first.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

void write_bytes(DWORD which, std::string_view bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// What printf(1) makes of a format holding only backslash escapes.
std::string unescape(std::string_view format) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '\\' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const char next = format[++i];
    if (next >= '0' && next <= '7') {
      int value = 0;
      std::size_t digits = 0;
      while (digits < 3 && i < format.size() && format[i] >= '0' && format[i] <= '7') {
        value = value * 8 + (format[i++] - '0');
        ++digits;
      }
      --i;
      out += static_cast<char>(value);
    } else if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else if (next == 't') {
      out += '\t';
    } else {
      out += next;
    }
  }
  return out;
}

std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Appends `line` to `name` in the directory of the nearest core_pids upwards
// from the program's own directory.
void append_line(const wchar_t* name, const std::string& line) {
  std::wstring directory = own_path();
  for (;;) {
    const auto slash = directory.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
      return;
    }
    directory.resize(slash);
    if (GetFileAttributesW((directory + L"\\core_pids").c_str()) != INVALID_FILE_ATTRIBUTES) {
      break;
    }
  }
  HANDLE file = CreateFileW((directory + L"\\" + name).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return;
  }
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// Appends this process's id as a line to `name` (see append_line).
void record_id(const wchar_t* name) { append_line(name, std::to_string(GetCurrentProcessId())); }

// What the process inherited from its launcher, one "name=value" line each.
void report_inherited() {
  BOOL in_job = FALSE;
  IsProcessInJob(GetCurrentProcess(), nullptr, &in_job);
  wchar_t station[256] = L"";
  DWORD needed = 0;
  GetUserObjectInformationW(GetProcessWindowStation(), UOI_NAME, station, sizeof station, &needed);
  char mark[256] = "";
  GetEnvironmentVariableA("ORVANE_CORE_MARK", mark, sizeof mark);
  write_line(STD_ERROR_HANDLE,
             "priority-class=" + std::to_string(GetPriorityClass(GetCurrentProcess())));
  write_line(STD_ERROR_HANDLE, "in-job=" + std::to_string(in_job));
  write_line(STD_ERROR_HANDLE, "window-station=" + utf8(station));
  write_line(STD_ERROR_HANDLE,
             std::string("console=") + (GetConsoleWindow() != nullptr ? "1" : "0"));
  write_line(STD_ERROR_HANDLE, std::string("mark=") + mark);
  wchar_t directory[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, directory);
  write_line(STD_ERROR_HANDLE, "directory=" + utf8(directory));
}

// Lines at a steady pace, as a core that logs as it works; a write that fails
// (nobody reads the pipe any more) is counted, and the core goes on.
[[noreturn]] void keep_logging(int count) {
  int failed = 0;
  for (int i = 1; i <= count; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    DWORD written = 0;
    if (!WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                   &written, nullptr)) {
      ++failed;
    }
    Sleep(100);
  }
  append_line(L"logging_done", std::to_string(failed));
  run_on();
}

// Writes `total` bytes of `pattern` repeated, in large writes: the flood must
// outpace the service's reader, as `yes | head -c` does on Linux.
void write_repeated(std::string_view pattern, std::size_t total) {
  std::string block;
  while (block.size() < 64 * 1024) {
    block += pattern;
  }
  block.resize(block.size() - block.size() % pattern.size());
  while (total > 0) {
    const std::size_t piece = total < block.size() ? total : block.size();
    write_bytes(STD_ERROR_HANDLE, std::string_view(block).substr(0, piece));
    total -= piece;
  }
}

[[noreturn]] void flood(const std::string& arg) {
  const auto space = arg.find(' ');
  const std::string mode = arg.substr(0, space);
  const std::size_t total =
      space == std::string::npos ? 0 : std::strtoull(arg.c_str() + space + 1, nullptr, 10);
  write_repeated(mode == "lines" ? "one line of a flood of forty bytes ....\n" : "a", total);
  write_bytes(STD_ERROR_HANDLE, "\nflood-end\n\377 not UTF-8\n");
  for (int i = 1; i <= 10000; ++i) {
    write_line(STD_ERROR_HANDLE, "after the invalid line " + std::to_string(i));
  }
  ExitProcess(0);
}

// The behaviour of the core script whose name this program bears; false for
// any other name.
bool act_as_script(const std::string& name, int argc, LPWSTR* argv) {
  static const char* const NAMES[] = {"sleeper.sh",       "print_args.sh",        "emit.sh",
                                      "emit_and_wait.sh", "stdout_and_stderr.sh", "long_line.sh",
                                      "count_lines.sh",   "exit_now.sh",          "flood.sh",
                                      "keeps_logging.sh"};
  bool known = false;
  for (const char* known_name : NAMES) {
    known = known || name == known_name;
  }
  if (!known) {
    return false;
  }
  record_id(L"core_pids");
  const std::string arg = argc > 1 ? utf8(argv[1]) : std::string();
  if (name == "print_args.sh") {
    write_line(STD_ERROR_HANDLE, "argc=" + std::to_string(argc - 1));
    for (int i = 1; i < argc; ++i) {
      write_line(STD_ERROR_HANDLE, "arg=[" + utf8(argv[i]) + "]");
    }
  } else if (name == "emit.sh") {
    write_bytes(STD_ERROR_HANDLE, unescape(arg));
    ExitProcess(0);
  } else if (name == "emit_and_wait.sh") {
    write_bytes(STD_ERROR_HANDLE, unescape(arg));
    record_id(L"emitted");
  } else if (name == "stdout_and_stderr.sh") {
    write_line(STD_OUTPUT_HANDLE, "to-stdout");
    write_line(STD_ERROR_HANDLE, "to-stderr");
  } else if (name == "long_line.sh") {
    // In many writes, as a program that writes as it goes.
    std::size_t left = std::strtoull(arg.c_str(), nullptr, 10);
    const std::string block(4096, 'a');
    while (left > 0) {
      const std::size_t piece = left < block.size() ? left : block.size();
      write_bytes(STD_ERROR_HANDLE, std::string_view(block).substr(0, piece));
      left -= piece;
    }
    write_bytes(STD_ERROR_HANDLE, "\303\251tail\n");
  } else if (name == "count_lines.sh") {
    const int count = std::atoi(arg.c_str());
    std::string lines;
    for (int i = 1; i <= count; ++i) {
      lines += std::to_string(i) + "\n";
    }
    write_bytes(STD_ERROR_HANDLE, lines);
  } else if (name == "exit_now.sh") {
    ExitProcess(0);
  } else if (name == "flood.sh") {
    flood(arg);
  } else if (name == "keeps_logging.sh") {
    // "N", or "N after-bad-line": first a line and one that is not UTF-8.
    if (arg.ends_with(" after-bad-line")) {
      write_bytes(STD_ERROR_HANDLE, "before\n\377bad\n");
    }
    keep_logging(std::atoi(arg.c_str()));
  }
  run_on();
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) {
    return 2;
  }
  const std::string path = utf8(own_path());
  const auto slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Wine names a program started through a link by the link: this one links
  // to sleeper.sh.
  if (name == "link_in.sh") {
    name = "sleeper.sh";
  }
  if (act_as_script(name, argc, argv)) {
    return 0;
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
  if (mode == "empty-write") {
    write_bytes(STD_ERROR_HANDLE, "");
    write_line(STD_ERROR_HANDLE, "after the empty write");
    return 0;
  }
  if (mode == "own-path") {
    write_line(STD_ERROR_HANDLE, "own path=[" + utf8(own_path()) + "]");
    return 0;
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
  if (mode == "inherited") {
    report_inherited();
    return 0;
  }
  if (mode.starts_with("keep-logging:")) {
    keep_logging(std::atoi(std::string(mode.substr(13)).c_str()));
  }
  if (mode == "stdout") {
    write_line(STD_OUTPUT_HANDLE, "to stdout");
    return 0;
  }
  return 0;
}
