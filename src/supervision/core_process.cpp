#include "supervision/core_process.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "capture/core_log.h"
#include "capture/stderr_reader.h"
#include "platform/core_launch.h"
#include "record/service_record.h"
#include "supervision/core_path.h"

namespace orvane::supervision {

namespace {

// The core launched last, or nothing, and the path it was started by.
struct CoreProcessSlot {
  std::mutex lock;
  std::optional<platform::CoreProcess> core;
  std::string path;  // as the client sent it, for the service's record
};

CoreProcessSlot& core_process_slot() {
  // Never freed: a request may still hold the lock while the process ends.
  static CoreProcessSlot* slot = new CoreProcessSlot;
  return *slot;
}

// Ends the core the slot holds, if any, and yields its process id; the caller holds
// the slot's lock.
std::optional<std::uint64_t> end_slot_core(CoreProcessSlot& slot) {
  std::optional<platform::CoreProcess> core = std::exchange(slot.core, std::nullopt);
  if (!core) {
    return std::nullopt;
  }
  std::uint64_t pid = platform::core_process_id(**core);
  platform::end_core(std::move(*core));
  return pid;
}

}  // namespace

std::string start_core(StartParams params, const record::AskedOver& asked_over) {
  CorePathOutcome outcome = validate_core_path(params.path);
  std::string refusal;
  switch (outcome.state) {
    case CorePathOutcome::State::Failed:
      refusal = "Path validation error: " + outcome.failure;
      break;
    case CorePathOutcome::State::Rejected:
      refusal =
          "Security: Core executable must be in the same directory as Helper Service. "
          "Path rejected: " +
          params.path;
      break;
    case CorePathOutcome::State::Accepted:
      break;
  }
  if (!refusal.empty()) {
    record::record_start_refused(params.path, params.arg.size(), refusal, asked_over);
    return refusal;
  }

  // The lock is held from ending the old core to putting the new one in the
  // slot, so that two overlapping starts can never leave a core running that
  // the slot does not hold.
  CoreProcessSlot& slot = core_process_slot();
  std::lock_guard guard(slot.lock);
  std::optional<std::uint64_t> ended = end_slot_core(slot);

  // The file that runs is the one the check accepted, by its canonical path: a
  // link swapped since then (a client can name its core through a directory
  // of its own) cannot point the launch elsewhere. The core still receives
  // the path as sent as its own name.
  Result<platform::LaunchedCore> launched = platform::launch_core(
      {.executable = outcome.canonical_core, .program = params.path, .arg = params.arg});
  if (!launched) {
    capture::append_core_log(launched.error().text);
    record::record_start_failed(params.path, params.arg.size(), launched.error().text, ended,
                                asked_over);
    return launched.error().text;
  }
  const std::uint64_t pid = platform::core_process_id(*launched->process);
  slot.core = std::move(launched->process);
  slot.path = params.path;

  Result<void> reader = capture::spawn_stderr_reader(std::move(launched->stderr_pipe));
  if (!reader) {
    // Nobody would read the core's standard error: a core that fills the pipe
    // would hang, so it is ended and the start reported as failed.
    end_slot_core(slot);
    capture::append_core_log(reader.error().text);
    record::record_start_failed(params.path, params.arg.size(), reader.error().text, ended,
                                asked_over);
    return reader.error().text;
  }
  record::record_start_accepted(params.path, params.arg.size(), pid, ended, asked_over);
  return {};
}

std::string stop_core(const record::AskedOver& asked_over) {
  CoreProcessSlot& slot = core_process_slot();
  std::lock_guard guard(slot.lock);
  std::optional<std::uint64_t> ended = end_slot_core(slot);
  record::record_stop(ended, slot.path, asked_over);
  return {};
}

}  // namespace orvane::supervision
