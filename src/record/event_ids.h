// The numbers of the record's events: the event ID in the Windows Application
// log (each has a text in the message table compiled into the executable,
// src/platform/win32/service_record.mc) and ORVANE_EVENT_ID in the journal.
// Grouped by subject; a number, once released, keeps its meaning. Constants
// only: no threading rule applies.
#pragma once

#include <array>
#include <cstdint>

namespace orvane::record {

inline constexpr std::uint32_t SERVICE_STARTED = 1;
inline constexpr std::uint32_t SERVICE_LISTENING = 2;
inline constexpr std::uint32_t SERVICE_STOPPING = 3;
inline constexpr std::uint32_t BIND_FAILED = 4;
inline constexpr std::uint32_t START_ACCEPTED = 10;
inline constexpr std::uint32_t START_REFUSED = 11;
inline constexpr std::uint32_t START_FAILED = 12;
inline constexpr std::uint32_t STOP_DONE = 20;
inline constexpr std::uint32_t SCREEN_REFUSED = 30;
inline constexpr std::uint32_t LINES_DROPPED = 90;
inline constexpr std::uint32_t LINES_LOST = 91;

// Every number above: the message table must hold a text for each.
inline constexpr std::array ALL_EVENT_IDS = {
    SERVICE_STARTED, SERVICE_LISTENING, SERVICE_STOPPING, BIND_FAILED,    START_ACCEPTED,
    START_REFUSED,   START_FAILED,      STOP_DONE,        SCREEN_REFUSED, LINES_DROPPED,
    LINES_LOST};

}  // namespace orvane::record
