// Writing one line of the service's record to the system's log: the journal on
// Linux, the Application event log on Windows. Called only by the record's
// writer thread (record/record_queue), never on a request's path: a write may
// block while the log is busy.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane::platform {

enum class RecordSeverity { Information, Warning, Error };

struct RecordLine {
  RecordSeverity severity = RecordSeverity::Information;
  // The event's number in the Application log; the journal's ORVANE_EVENT_ID.
  std::uint32_t event_id = 0;
  // One line of text, already free of control characters.
  std::string message;
  // Structured fields for the journal (names in upper case, values free text);
  // the event log shows the message alone.
  std::vector<std::pair<std::string, std::string>> fields;
};

// Failures are dropped: the record must never stop the service.
void write_record_line(const RecordLine& line);

}  // namespace orvane::platform
