#include "platform/win32/command_line.h"

#include <windows.h>

#include <optional>

#include "platform/os_error.h"
#include "platform/win32/wide_text.h"

namespace orvane::platform {

std::string quote_argument(std::string_view arg) {
  const bool wrap = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string quoted;
  quoted.reserve(arg.size() + 2);
  if (wrap) {
    quoted.push_back('"');
  }
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      quoted.push_back(c);
      continue;
    }
    if (c == '"') {
      // The parser halves a run of backslashes before a quote and takes an odd
      // one as escaping it: double the run, then escape the quote.
      quoted.append(backslashes + 1, '\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  if (wrap) {
    // The closing quote must not be taken as escaped by the argument's own
    // trailing backslashes.
    quoted.append(backslashes, '\\');
    quoted.push_back('"');
  }
  return quoted;
}

Result<std::wstring> core_command_line(std::string_view program, std::string_view arg) {
  if (program.find('"') != std::string_view::npos) {
    return Error{"program path contains a double quote"};
  }
  std::string line = "\"";
  line.append(program);
  line.append("\" ");
  line.append(quote_argument(arg));
  std::optional<std::wstring> wide = to_wide(line);
  if (!wide) {
    return Error{"program path or argument is not valid UTF-8"};
  }
  if (wide->size() >= COMMAND_LINE_UNITS) {
    return Error{os_error_text(ERROR_FILENAME_EXCED_RANGE)};
  }
  return std::move(*wide);
}

}  // namespace orvane::platform
