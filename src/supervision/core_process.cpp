#include "supervision/core_process.h"

#include <mutex>
#include <optional>
#include <utility>

#include "capture/core_log.h"
#include "capture/stderr_reader.h"
#include "platform/core_launch.h"
#include "supervision/core_path.h"

namespace orvane::supervision {

namespace {

// The record of the core launched last, or nothing.
struct CoreProcessSlot {
  std::mutex lock;
  std::optional<platform::CoreProcess> core;
};

CoreProcessSlot& core_process_slot() {
  // Never freed: a request may still hold the lock while the process ends.
  static CoreProcessSlot* slot = new CoreProcessSlot;
  return *slot;
}

// Ends the recorded core, if any; the caller holds the slot's lock.
void end_recorded_core(CoreProcessSlot& slot) {
  if (std::optional<platform::CoreProcess> core = std::exchange(slot.core, std::nullopt)) {
    platform::end_core(std::move(*core));
  }
}

}  // namespace

std::string start_core(StartParams params) {
  CorePathOutcome outcome = validate_core_path(params.path);
  switch (outcome.state) {
    case CorePathOutcome::State::Failed:
      return "Path validation error: " + outcome.failure;
    case CorePathOutcome::State::Rejected:
      return "Security: Core executable must be in the same directory as Helper Service. "
             "Path rejected: " +
             params.path;
    case CorePathOutcome::State::Accepted:
      break;
  }

  // The lock is held from ending the old core to recording the new one, so that
  // two overlapping starts can never leave a core running without a record.
  CoreProcessSlot& slot = core_process_slot();
  std::lock_guard guard(slot.lock);
  end_recorded_core(slot);

  // The file that runs is the one the check accepted, by its canonical path: a
  // link swapped since then (a client can name its core through a directory
  // of its own) cannot point the launch elsewhere. The core still receives
  // the path as sent as its own name.
  Result<platform::LaunchedCore> launched = platform::launch_core(
      {.executable = outcome.canonical_core, .program = params.path, .arg = params.arg});
  if (!launched) {
    capture::append_core_log(launched.error().text);
    return launched.error().text;
  }
  slot.core = std::move(launched->process);

  Result<void> reader = capture::spawn_stderr_reader(std::move(launched->stderr_pipe));
  if (!reader) {
    // Nobody would read the core's standard error: a core that fills the pipe
    // would hang, so it is ended and the start reported as failed.
    end_recorded_core(slot);
    capture::append_core_log(reader.error().text);
    return reader.error().text;
  }
  return {};
}

std::string stop_core() {
  CoreProcessSlot& slot = core_process_slot();
  std::lock_guard guard(slot.lock);
  end_recorded_core(slot);
  return {};
}

}  // namespace orvane::supervision
