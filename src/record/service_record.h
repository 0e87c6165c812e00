// What the service records of its own actions, for an administrator's audit: a
// program that starts other programs with the service's privileges on the
// request of any local process leaves a line for each start, stop and refused
// request, and for its own start, readiness and stop. The `arg` text is never
// recorded (it may carry a secret): only its length. Every function may be
// called from any thread and returns without waiting for the log.
//
// A line's message is for a reader: what a client shaped in it is quoted and
// escaped (record/record_text.h), cut if long. Its fields hold the same facts
// exactly (platform/service_record.h), so that two different requests never
// leave the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/peer_process.h"

namespace orvane::record {

// The connection a request came on, when the line is about one: the line
// then also says who asked (record/requester_words.h).
using AskedOver = std::optional<platform::ConnectionEnds>;

// The service's own life.
void record_service_started();
void record_service_listening(std::string_view address, std::uint16_t port);
void record_service_stopping();
void record_bind_failed(std::string_view error_text);

// A `start`: accepted with the new core's process id, or refused for `reason`
// (validation or path refusal), or failed to launch with `reason`. `ended_core`
// is the process id of the core the start ended first, if any.
void record_start_accepted(std::string_view path, std::size_t arg_length, std::uint64_t pid,
                           std::optional<std::uint64_t> ended_core, const AskedOver& asked_over);
void record_start_refused(std::string_view path, std::size_t arg_length, std::string_view reason,
                          const AskedOver& asked_over);
void record_start_failed(std::string_view path, std::size_t arg_length, std::string_view reason,
                         std::optional<std::uint64_t> ended_core, const AskedOver& asked_over);

// A `stop`: the core it ended, or none.
void record_stop(std::optional<std::uint64_t> ended_core, std::string_view path,
                 const AskedOver& asked_over);

// A request refused before any route by the host/origin screen: the kind, in
// words, never the client's bytes.
enum class ScreenRefusal { HostNotAllowed, FromWebPage };
void record_screen_refusal(ScreenRefusal kind, const AskedOver& asked_over);

// Writes out what is queued (at most a second): before the process ends.
void flush_service_record();

}  // namespace orvane::record
