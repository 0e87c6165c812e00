// The queue between the threads that decide what to record and the one writer
// thread that hands lines to the system's log. Any thread may post; the writer
// thread starts with a post that finds none and ends after 10 s with nothing
// to write. The queue's lock is the last taken: a start or stop posts with
// the core slot's lock held (slot, then record queue), and no other lock of
// the service's is taken while the queue's is held.
#pragma once

#include <chrono>
#include <optional>

#include "platform/peer_process.h"
#include "platform/service_record.h"

namespace orvane::record {

// Which lines a flood may thin out.
//
// RateLimited: a request that changed nothing (a refusal, a stop with no core
// running), which a client can repeat as fast as it likes. These share one
// token bucket (a burst of 20, then 10 a second) and take only the queue's
// free room; posting never waits. What is dropped is counted, and the count
// goes into the record as a line of its own ahead of the next line queued.
//
// Always: a change (a core started, ended or failed to launch) and the
// service's own life. Never dropped for rate or for a flood of the others. A
// full queue makes the post wait for room: starts and stops are serialized
// and wait for their process anyway, so a client that loops on them is slowed
// to the log's pace, never past it. Only a log that takes no line for 5 s
// (the system's log stuck) makes such a line lost, and lost lines are counted
// in a line of their own (event 91), apart from the dropped ones.
enum class Limit { RateLimited, Always };

// `asked_over`: the connection of the request the line is about. The writer
// thread looks up who holds its client end (platform/peer_process.h) once the
// line is admitted, and adds the requester to the line: off the reply's path,
// and only for the lines that are written; with the writer 32 lines behind,
// the requester is unknown instead, so a lookup never makes a post wait.
void post_record(platform::RecordLine line, Limit limit,
                 std::optional<platform::ConnectionEnds> asked_over = std::nullopt);

// Waits until the lines posted so far have been written, or until `deadline`
// has passed: called before the process ends on purpose.
void flush_records(std::chrono::milliseconds deadline);

}  // namespace orvane::record
