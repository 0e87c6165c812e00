// The form of a canonical path that a launched core is given: the validated
// path without its \\?\ prefix whenever the ordinary Win32 rules read the
// shorter form as the very same file. Pure text operations on UTF-8;
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

// The longest ordinary path, in UTF-16 units without the terminating NUL
// (MAX_PATH less one): a longer one needs the \\?\ prefix.
inline constexpr std::size_t PLAIN_PATH_UNITS = 259;

// \\?\C:\dir\core.exe gives C:\dir\core.exe and \\?\UNC\server\share\core.exe
// gives \\server\share\core.exe, unless the plain form would be read as
// another file or is too long: it is then returned unchanged. So are paths in
// any other form.
std::string plain_path_if_same(std::string_view canonical);

}  // namespace orvane::platform
