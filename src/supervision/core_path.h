// The check that a requested core lies in the service's own directory or
// beneath it. Stateless and thread-safe; it reads the file system and nothing
// else, and takes no lock.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/file_system.h"

namespace orvane::supervision {

// The file-system services the check opens files through; the system's by
// default. Tests give recording ones to see what was opened.
struct CorePathServices {
  Result<std::string> (*own_executable_path)() = platform::own_executable_path;
  Result<std::string> (*canonical_path)(std::string_view) = platform::canonical_path;
};

struct CorePathOutcome {
  enum class State { Accepted, Rejected, Failed };
  State state = State::Failed;
  std::string failure;         // Failed: one of the failure texts
  std::string canonical_core;  // Accepted: the core's canonical path, the file to run
};

// A path that names another kind of volume than the service's directory (a
// network share, a pipe, a device) is rejected from its text, before any
// file is opened: opening it would make the service reach out as its account.
CorePathOutcome validate_core_path(std::string_view core_path,
                                   const CorePathServices& services = {});

}  // namespace orvane::supervision
