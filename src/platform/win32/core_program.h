// What the core launch decides from the program path's text alone, before it
// asks the system for anything. Pure text operations on UTF-8; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

// False when the path is empty or ends with a separator (\ or /).
bool has_file_name(std::string_view program);

// True for a .bat or .cmd file, which CreateProcessW would run through the
// command interpreter, where the argument could carry commands. Letter case
// and the trailing dots and spaces that Windows drops from names do not hide it.
bool is_batch_file(std::string_view program);

// The path to launch: a bare file name (no separator, no drive) becomes the
// file in the current directory (".\name"), the same file that path validation
// checked, never one found by a search; any other path is used as given.
std::string launch_path(std::string_view program);

}  // namespace orvane::platform
