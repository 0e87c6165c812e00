// CoreLogBuffer: the one process-wide ring of the core's last output lines and
// of the texts of failed launches. Any thread may append or render at any time;
// one lock serialises both, and no other lock is ever taken while it is held.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "hub/bounds.h"

namespace orvane::hub {

// Stores the line (without a terminator of its own) followed by one line feed,
// dropping the oldest entry when the ring is full.
void append_core_log(std::string line);

// Every entry, oldest first, with one line feed between two entries; empty when
// nothing was ever appended.
std::string render_core_logs();

// The same text, shared: while the ring is unchanged every caller gets the
// same render, so clients asking for an unchanged log share one copy. Always
// current: the memory that unsent replies pin is bounded where they are held
// (hub/server/render_holds.h).
std::shared_ptr<const std::string> render_core_logs_shared();

}  // namespace orvane::hub
