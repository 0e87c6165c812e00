// The half of the core launch that each platform writes: creating the process
// once the checks that every platform makes (core_launch.cpp) have passed, and
// what a path separator is there. Thread-safe as launch_core is.
#pragma once

#include "common/result.h"
#include "platform/core_launch.h"

namespace orvane::platform {

// True for a character that separates a path's components on this system.
bool is_path_separator(char c);

// Creates the core for a launch whose texts have passed check_core_launch.
Result<LaunchedCore> create_core_process(const CoreLaunch& launch);

}  // namespace orvane::platform
