// The reader of a core's standard error: one detached thread per launched core,
// outside the runtime, that appends the lines of each read to the core log
// together until the stream ends. It shares nothing with the rest of the service but the core log.
#pragma once

#include "common/result.h"
#include "platform/core_launch.h"

namespace orvane::hub {

// As large as a pipe's default capacity, so that one read takes in all that a
// core wrote with one buffered 64 KiB write.
inline constexpr std::size_t READER_BUFFER_SIZE = 64 * 1024;

// Starts the reader thread, which owns the pipe from then on, and returns at
// once. Fails only when the thread cannot be created; the pipe is closed then.
Result<void> spawn_stderr_reader(platform::PipeReadEnd pipe);

}  // namespace orvane::hub
