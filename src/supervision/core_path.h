// The check that a requested core lies in the service's own directory or
// beneath it. Stateless and thread-safe; it reads the file system and nothing
// else, and takes no lock.
#pragma once

#include <string>
#include <string_view>

namespace orvane::supervision {

struct CorePathOutcome {
  enum class State { Accepted, Rejected, Failed };
  State state = State::Failed;
  std::string failure;         // Failed: one of the failure texts
  std::string canonical_core;  // Accepted: the core's canonical path, the file to run
};

CorePathOutcome validate_core_path(std::string_view core_path);

}  // namespace orvane::supervision
