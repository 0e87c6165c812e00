// Writing one line of the service's record to the system's log: the journal on
// Linux, the Application event log on Windows. Called only by the record's
// writer thread (record/record_queue), never on a request's path: a write may
// block while the log is busy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::platform {

enum class RecordSeverity { Information, Warning, Error };

// One fact of a line, by name (ORVANE_ and upper case, as the journal wants
// its field names), twice: as it is, and as text a log of UTF-16 strings can
// carry.
struct RecordField {
  std::string name;
  // The exact bytes (a path as the client sent it, invalid UTF-8 and line
  // feeds included): the journal's field.
  std::string value;
  // The same as one line of printable ASCII that decodes to `value` (the
  // record's escaping, record/record_text.h): the event's insertion string.
  std::string text;
};

struct RecordLine {
  RecordSeverity severity = RecordSeverity::Information;
  // The event's number in the Application log; the journal's ORVANE_EVENT_ID.
  std::uint32_t event_id = 0;
  // One line of printable ASCII for a reader: the journal's MESSAGE, the
  // event's first insertion string, the line on standard output.
  std::string message;
  // In a fixed order per event: the journal's fields, and the event's
  // insertion strings after the message (%2, %3, ...).
  std::vector<RecordField> fields;
};

// Failures are dropped: the record must never stop the service.
void write_record_line(const RecordLine& line);

}  // namespace orvane::platform
