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

// Decided from the text alone, before anything is opened: false when `path`
// names another kind of volume than the canonical `directory` (a network share,
// a pipe, a device, the object namespace), so that it can never lie beneath
// it. Opening such a path would reach out to another host, connect to a
// pipe's server or open a device, as the service's account.
bool may_lie_within(std::string_view path, std::string_view directory);

// A canonical path without its last component; false when it ends at its
// root or volume (it has no parent).
bool parent_directory(std::string_view canonical, std::string& parent);

// True when `directory` is `base` or lies beneath it, comparing the two
// canonical paths component by component.
bool directory_within(std::string_view directory, std::string_view base);

}  // namespace orvane::platform
