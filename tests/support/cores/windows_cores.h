// The cores of the Wine target: copies of the one Windows test core
// (tests/platform/win32/programs/test_core.cpp) under the names of the Linux
// core scripts (core_scripts.h), which pick its behaviour by that name, so the
// tests name the same cores on either target. Windows runs a program whatever
// its file name ends in when the program is named in full, as the service does.
// Cores that only make sense on Linux (an interpreter line, PATH, the
// environment) have no copy.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace orvane::e2e::core {

Result<void> install_windows_cores(const std::filesystem::path& root,
                                   const std::filesystem::path& test_core_exe);

}  // namespace orvane::e2e::core
