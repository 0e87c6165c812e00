// The refusals that every platform's core launch makes from the launch's texts
// alone, written once above the platforms' halves.
#include "platform/core_launch.h"

#include "platform/core_creation.h"

namespace orvane::platform {

bool has_file_name(std::string_view program) {
  return !program.empty() && !is_path_separator(program.back());
}

Result<void> check_core_launch(const CoreLaunch& launch) {
  if (!has_file_name(launch.program)) {
    return Error{"program path has no file name"};
  }
  // The system takes its texts NUL-terminated: a NUL inside one would cut it
  // short without a word.
  for (std::string_view text : {launch.program, launch.arg, launch.executable}) {
    if (text.find('\0') != std::string_view::npos) {
      return Error{"nul byte found in provided data"};
    }
  }
  return {};
}

Result<LaunchedCore> launch_core(const CoreLaunch& launch) {
  if (Result<void> checked = check_core_launch(launch); !checked) {
    return checked.error();
  }
  return create_core_process(launch);
}

}  // namespace orvane::platform
