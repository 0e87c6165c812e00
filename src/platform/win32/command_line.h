// The command line that CreateProcessW gives the core, built by the standard
// Windows argument rules so that the core's ordinary parsing (the C runtime's,
// or CommandLineToArgvW) yields the program and the one argument back. Pure
// text operations on UTF-8; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace orvane::platform {

// The most UTF-16 units a command line may have, its terminating NUL included.
inline constexpr std::size_t COMMAND_LINE_UNITS = 32'767;

// `arg` as one argument: wrapped in double quotes when it is empty or holds a
// space or a tab; a double quote written as \" with the backslashes right
// before it doubled; when wrapped, the backslashes at its end doubled.
std::string quote_argument(std::string_view arg);

// The program in double quotes, one space, then the quoted argument, in
// UTF-16. The program's name cannot be escaped (the parsers take it up to the
// next double quote, backslashes and all), so a program text holding a double
// quote is refused: no file name holds one, and the path check resolves
// `x"\..` away as text, so only such a trick makes one pass. Refused as well:
// texts that are not UTF-8, and a line longer than Windows takes (with the
// error CreateProcessW gives for it, so that every system, Wine too, replies
// alike). NULs are the caller's to refuse (check_core_launch).
Result<std::wstring> core_command_line(std::string_view program, std::string_view arg);

}  // namespace orvane::platform
