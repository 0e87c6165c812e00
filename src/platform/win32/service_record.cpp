// The record goes to the Application event log under the event source
// "OrvaneHelperService", which the installers register and remove, naming the
// executable as its message file. The event's one insertion string is the
// whole message; the message table compiled into the executable
// (service_record.mc) gives each event number the text "%1", so Event Viewer
// shows the line as the service wrote it.
#include "platform/service_record.h"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/win32/wide_text.h"

namespace orvane::platform {

namespace {

WORD event_type_of(RecordSeverity severity) {
  switch (severity) {
    case RecordSeverity::Error:
      return EVENTLOG_ERROR_TYPE;
    case RecordSeverity::Warning:
      return EVENTLOG_WARNING_TYPE;
    case RecordSeverity::Information:
      break;
  }
  return EVENTLOG_INFORMATION_TYPE;
}

// Opened once by the writer thread, its only caller, and kept for the life of
// the process.
HANDLE event_source() {
  static HANDLE source = RegisterEventSourceW(nullptr, L"OrvaneHelperService");
  return source;
}

}  // namespace

void write_record_line(const RecordLine& line) {
  HANDLE source = event_source();
  if (source == nullptr) {
    return;
  }
  std::optional<std::wstring> message = to_wide(line.message);
  if (!message) {
    return;
  }
  LPCWSTR strings[] = {message->c_str()};
  ReportEventW(source, event_type_of(line.severity), 0, line.event_id, nullptr, 1, 0, strings,
               nullptr);
}

}  // namespace orvane::platform
