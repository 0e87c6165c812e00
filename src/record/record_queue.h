// The queue between the threads that decide what to record and the one writer
// thread that hands lines to the system's log. Posting takes a short lock and
// never waits for the log: a request is never slowed by it. Any thread may
// post; the writer thread starts with a post that finds none and ends after
// 10 s with nothing to write.
#pragma once

#include <chrono>

#include "platform/service_record.h"

namespace orvane::record {

// Lines a client can cause pass a rate limit (a burst of 20, then 10 a
// second); the ones it drops, or that find the queue full, are counted, and
// the count is recorded as a line of its own once lines pass again. The
// service's own lines (start, readiness, stop, bind failure) always pass.
enum class Limit { RateLimited, Always };

void post_record(platform::RecordLine line, Limit limit);

// Waits until the lines posted so far have been written, or until `deadline`
// has passed: called before the process ends on purpose.
void flush_records(std::chrono::milliseconds deadline);

}  // namespace orvane::record
