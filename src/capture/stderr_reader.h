// The reader of a core's standard error: one detached thread per launched core,
// outside the runtime, that appends the lines of each read to the core log
// together until the stream ends. It shares nothing with the rest of the
// service but the core log.
#pragma once

#include "bounds.h"
#include "common/result.h"
#include "platform/core_launch.h"

namespace orvane::capture {

// The reader's buffer is fixed at 8 KiB: a core's buffered 64 KiB write takes
// several reads, whose lines are still stored together per read.
inline constexpr std::size_t READER_BUFFER_SIZE = 8 * KIB;

// Starts the reader thread, which owns the pipe from then on, and returns at
// once. Fails only when the thread cannot be created; the pipe is closed then.
Result<void> spawn_stderr_reader(platform::PipeReadEnd pipe);

}  // namespace orvane::capture
