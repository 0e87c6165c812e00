// CoreLogBuffer: the one process-wide ring of the core's last output lines and
// of the texts of failed launches. Any thread may append or render at any time;
// one lock serialises both, and no other lock is ever taken while it is held.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bounds.h"

namespace orvane::capture {

// Stores the line (without a terminator of its own) followed by one line feed,
// dropping the oldest entry when the ring is full.
void append_core_log(std::string line);

// The entries one appender makes ready outside the ring's lock. Under the
// lock they are exchanged with the ring's slots, and what comes back is
// reused by the next batch, so that a steady stream of lines allocates
// nothing. Owned by one thread.
struct CoreLogStaging {
  std::vector<std::string> entries;
};

// Stores the lines, in order, as one append each would, but under one taking
// of the lock. Only the last CORE_LOG_CAPACITY lines of the batch can still be
// in the ring after it, so only they are copied.
void append_core_log_lines(std::span<const std::string_view> lines, CoreLogStaging& staging);

// Every entry, oldest first, with one line feed between two entries; empty when
// nothing was ever appended. Rendered afresh each call, past the shared copy
// below: the service always asks for that one, and this stays as the plain
// render that the shared one is tested against (a test that compared the
// shared render with itself would catch no stale copy).
std::string render_core_logs();

// The same text, shared: a caller gets the latest render while the ring is
// unchanged, or when that render was made at or after `asked_at` (it then
// holds every entry appended before the caller asked). So clients asking at
// once share one copy, and every one gets a render that is current for it;
// the memory that unsent replies pin is bounded where they are held
// (control/session/render_holds.h).
std::shared_ptr<const std::string> render_core_logs_shared(
    std::chrono::steady_clock::time_point asked_at = std::chrono::steady_clock::time_point::max());

}  // namespace orvane::capture
