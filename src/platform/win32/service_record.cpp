// The record goes to the Application event log under the event source
// "OrvaneHelperService", which the installers register and remove, naming the
// executable as its message file. The event's first insertion string is the
// whole message, and the message table compiled into the executable
// (service_record.mc) gives each event number the text "%1", so Event Viewer
// shows the line as the service wrote it. The line's fields follow as %2, %3,
// ... in their text form (printable ASCII that reads back to the exact bytes,
// invalid UTF-8 included, which UTF-16 could not carry as it is): Event
// Viewer's Details and Get-WinEvent's Properties show them.
#include "platform/service_record.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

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
  // Every text is ASCII, so each converts.
  std::vector<std::wstring> texts;
  texts.reserve(line.fields.size() + 1);
  texts.push_back(to_wide(line.message).value_or(L""));
  for (const RecordField& field : line.fields) {
    texts.push_back(to_wide(field.text).value_or(L""));
  }
  std::vector<LPCWSTR> strings;
  strings.reserve(texts.size());
  for (const std::wstring& text : texts) {
    strings.push_back(text.c_str());
  }
  ReportEventW(source, event_type_of(line.severity), 0, line.event_id, nullptr,
               static_cast<WORD>(strings.size()), 0, strings.data(), nullptr);
}

}  // namespace orvane::platform
