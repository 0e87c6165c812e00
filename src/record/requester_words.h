// Who asked, in a line of the record: the process and user at the client end
// of the request's connection, as the system's own tables give them (never
// anything the client sent). Called by the record's writer thread, off the
// reply's path.
#pragma once

#include <optional>
#include <string>

#include "platform/peer_process.h"
#include "platform/service_record.h"

namespace orvane::record {

// Looks up the requester of `asked_over` and adds it to `line`.
void add_requester(platform::RecordLine& line, const platform::ConnectionEnds& asked_over);

// Adds what is known of a requester to `line`: the message ends with
// "; requested by process P, user NAME (ID)" (each part "unknown" when it is,
// "; requester unknown" when nothing is known), and three fields follow the
// event's own, always in this order and empty when unknown:
// ORVANE_REQUESTER_PID, ORVANE_REQUESTER_USER_ID (a uid on Linux, a SID on
// Windows) and ORVANE_REQUESTER_USER (the account's name).
void describe_requester(platform::RecordLine& line, const platform::Requester& requester,
                        const std::optional<std::string>& user_name);

}  // namespace orvane::record
