// Creating, ending and reading the core process. A CoreProcess owns what the
// system gave for the process; releasing it does not end the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "platform/owned_native.h"

namespace orvane::platform {

// The owned reading end of the core's standard error pipe. Move-only; closed
// when destroyed.
class PipeReadEnd {
 public:
  PipeReadEnd() = default;
  explicit PipeReadEnd(std::intptr_t native) : native_(native) {}
  explicit PipeReadEnd(OwnedHandle native) : native_(std::move(native)) {}

  enum class ReadStatus { Data, End, Failed };
  // One blocking read of at most `size` bytes; End when every writer has
  // closed the pipe.
  ReadStatus read_some(char* buffer, std::size_t size, std::size_t& filled);

 private:
  OwnedHandle native_;
};

// What the system gave for one launched process, as each platform defines it:
// a process id, or the handles of the process and of its primary thread.
struct NativeProcess;
// Gives back what the system gave, without ending the process.
struct ReleaseNativeProcess {
  void operator()(NativeProcess* process) const;
};

// The service's hold on a launched core. Move-only; releasing it does not end
// the process.
using CoreProcess = std::unique_ptr<NativeProcess, ReleaseNativeProcess>;

struct LaunchedCore {
  CoreProcess process;
  PipeReadEnd stderr_pipe;
};

// What one launch runs. `executable` is the file that runs, named exactly as
// given and never searched for: the service passes the canonical path it
// validated, so that a link changed after the check cannot redirect the launch
// to another file. `program` is the path as the client wrote it: the core
// receives it as its own name (argv[0], the head of its command line), and
// the refusals that judge the path's text judge it.
struct CoreLaunch {
  std::string_view executable;
  std::string_view program;
  std::string_view arg;  // the single argument, unsplit
};

// False when the path is empty or ends with a path separator of this system.
bool has_file_name(std::string_view program);

// The refusals made from the launch's texts alone, the same on every system:
// "program path has no file name", then "nul byte found in provided data" for a
// NUL in any of the three texts.
Result<void> check_core_launch(const CoreLaunch& launch);

// Checks the launch (check_core_launch), then creates the core with the
// service's directory and environment, standard input and output inherited,
// standard error a fresh pipe whose reading end is returned, and no other
// handle of the service inherited. What else the core inherits, on each
// system, is the table in docs/hardening.md ("What a core inherits").
Result<LaunchedCore> launch_core(const CoreLaunch& launch);

// The system's number for the process, for the service's record.
std::uint64_t core_process_id(const NativeProcess& process);

// Ends the process (exit code or signal as the platform does it), waits until it
// has ended and releases the hold. Failures are ignored: a core that already
// exited ends the same way.
void end_core(CoreProcess process);

}  // namespace orvane::platform
