// The record goes to the journal with structured fields when systemd connected
// the service to it (JOURNAL_STREAM is set), and otherwise, or when the journal
// refuses it, to standard output as one line, the message alone: a stand-in
// service manager and the tests read it there.
#include "platform/service_record.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace orvane::platform {

namespace {

// syslog(3) priorities, which the journal's PRIORITY field takes.
const char* priority_of(RecordSeverity severity) {
  switch (severity) {
    case RecordSeverity::Error:
      return "PRIORITY=3";
    case RecordSeverity::Warning:
      return "PRIORITY=4";
    case RecordSeverity::Information:
      break;
  }
  return "PRIORITY=6";
}

bool send_to_journal(const RecordLine& line) {
  std::vector<std::string> items;
  items.reserve(line.fields.size() + 4);
  items.push_back("MESSAGE=" + line.message);
  items.push_back(priority_of(line.severity));
  items.push_back("SYSLOG_IDENTIFIER=orvane-helper-service");
  items.push_back("ORVANE_EVENT_ID=" + std::to_string(line.event_id));
  // A value goes as its bytes, line feeds included: sd_journal_sendv sends
  // such a field in the protocol's binary form.
  for (const RecordField& field : line.fields) {
    items.push_back(field.name + "=" + field.value);
  }
  std::vector<iovec> vectors;
  vectors.reserve(items.size());
  for (std::string& item : items) {
    vectors.push_back({item.data(), item.size()});
  }
  return sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size())) >= 0;
}

void write_to_stdout(const RecordLine& line) {
  std::string text = "orvane-helper-service: " + line.message + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) {
      return;
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

void write_record_line(const RecordLine& line) {
  const char* journal_stream = std::getenv("JOURNAL_STREAM");
  if (journal_stream != nullptr && *journal_stream != '\0' && send_to_journal(line)) {
    return;
  }
  write_to_stdout(line);
}

}  // namespace orvane::platform
