#include "supervision/core_path.h"

#include "common/result.h"
#include "platform/file_system.h"

namespace orvane::supervision {

namespace {

CorePathOutcome failed(std::string text) {
  return CorePathOutcome{CorePathOutcome::State::Failed, std::move(text), {}};
}

}  // namespace

CorePathOutcome validate_core_path(std::string_view core_path, const CorePathServices& services) {
  // The helper directory is worked out afresh each time: the service may have
  // been moved or relinked since the last request.
  Result<std::string> helper_path = services.own_executable_path();
  if (!helper_path) {
    return failed("Failed to get helper path: " + helper_path.error().text);
  }
  Result<std::string> helper_canonical = services.canonical_path(*helper_path);
  if (!helper_canonical) {
    return failed("Failed to canonicalize helper path: " + helper_canonical.error().text);
  }
  std::string helper_directory;
  if (!platform::parent_directory(*helper_canonical, helper_directory)) {
    return failed("Failed to get helper directory");
  }
  if (!platform::may_lie_within(core_path, helper_directory)) {
    return CorePathOutcome{CorePathOutcome::State::Rejected, {}, {}};
  }
  Result<std::string> core_canonical = services.canonical_path(core_path);
  if (!core_canonical) {
    return failed("Failed to canonicalize core path: " + core_canonical.error().text);
  }
  std::string core_directory;
  if (!platform::parent_directory(*core_canonical, core_directory)) {
    return failed("Failed to get core directory");
  }
  if (!platform::directory_within(core_directory, helper_directory)) {
    return CorePathOutcome{CorePathOutcome::State::Rejected, {}, {}};
  }
  return CorePathOutcome{CorePathOutcome::State::Accepted, {}, std::move(*core_canonical)};
}

}  // namespace orvane::supervision
