// What the core launch decides from the program path's text alone, before it
// asks the system for anything. Pure text operations on UTF-8; thread-safe.
#pragma once

#include <string_view>

namespace orvane::platform {

// True for a .bat or .cmd file, which CreateProcessW would run through the
// command interpreter, where the argument could carry commands. Letter case
// and the trailing dots and spaces that Windows drops from names do not hide it.
bool is_batch_file(std::string_view program);

}  // namespace orvane::platform
