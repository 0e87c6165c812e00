// The file-system path services that core path validation needs. Every
// function is thread-safe and reads nothing but the file system.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace orvane::platform {

// The full path of the running executable, as the system reports it.
Result<std::string> own_executable_path();

// The absolute path of an existing file or directory with every link resolved.
Result<std::string> canonical_path(std::string_view path);

// A canonical path without its last component; false when it ends at its
// root or volume (it has no parent).
bool parent_directory(std::string_view canonical, std::string& parent);

// True when `directory` is `base` or lies beneath it, comparing the two
// canonical paths component by component.
bool directory_within(std::string_view directory, std::string_view base);

}  // namespace orvane::platform
