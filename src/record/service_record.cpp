#include "record/service_record.h"

#include <chrono>

#include "record/event_ids.h"
#include "record/record_queue.h"
#include "record/record_text.h"
#include "version.h"

namespace orvane::record {

namespace {

using platform::RecordField;
using platform::RecordLine;
using platform::RecordSeverity;

// In a message: long enough for any real core path; a longer one is cut there
// and whole in the line's fields.
constexpr std::size_t PATH_LIMIT = 1024;
constexpr std::size_t REASON_LIMIT = 2048;
// In a field's text: the most an event's insertion string may hold (31,839
// characters), less the quotes and the mark of a cut. Only a text that cannot
// be a Windows path escapes to more.
constexpr std::size_t FIELD_TEXT_LIMIT = 31'834;

RecordField text_field(std::string name, std::string_view value) {
  return {std::move(name), std::string(value), quoted(value, FIELD_TEXT_LIMIT)};
}

RecordField number_field(std::string name, std::uint64_t value) {
  std::string digits = std::to_string(value);
  return {std::move(name), digits, digits};
}

std::string arg_words(std::size_t arg_length) {
  return "argument of " + std::to_string(arg_length) + " byte" + (arg_length == 1 ? "" : "s");
}

std::string ended_words(std::optional<std::uint64_t> ended_core) {
  return ended_core ? "; ended the previous core, process " + std::to_string(*ended_core) : "";
}

// The fields of a start, in the order of the event's insertion strings; the
// ended core's last, as a start may have none.
std::vector<RecordField> start_fields(std::string_view path, std::size_t arg_length,
                                      RecordField outcome,
                                      std::optional<std::uint64_t> ended_core) {
  std::vector<RecordField> fields{text_field("ORVANE_CORE_PATH", path),
                                  number_field("ORVANE_ARG_LENGTH", arg_length),
                                  std::move(outcome)};
  if (ended_core) {
    fields.push_back(number_field("ORVANE_ENDED_CORE_PID", *ended_core));
  }
  return fields;
}

void post_service_line(RecordSeverity severity, std::uint32_t id, std::string message) {
  post_record({severity, id, std::move(message), {}}, Limit::Always);
}

}  // namespace

void record_service_started() {
  post_service_line(RecordSeverity::Information, SERVICE_STARTED,
                    std::string("Orvane Helper Service ") + SERVICE_VERSION + " started");
}

void record_service_listening(std::string_view address, std::uint16_t port) {
  post_service_line(RecordSeverity::Information, SERVICE_LISTENING,
                    "Orvane Helper Service is listening on " + std::string(address) + ":" +
                        std::to_string(port));
}

void record_service_stopping() {
  post_service_line(RecordSeverity::Information, SERVICE_STOPPING,
                    "Orvane Helper Service is stopping at the service manager's request; a "
                    "running core keeps running");
}

void record_bind_failed(std::string_view error_text) {
  post_service_line(RecordSeverity::Error, BIND_FAILED,
                    "Orvane Helper Service cannot serve: " + printable(error_text, REASON_LIMIT));
}

void record_start_accepted(std::string_view path, std::size_t arg_length, std::uint64_t pid,
                           std::optional<std::uint64_t> ended_core, const AskedOver& asked_over) {
  post_record({RecordSeverity::Information, START_ACCEPTED,
               "Core started: " + quoted(path, PATH_LIMIT) + ", " + arg_words(arg_length) +
                   ", process " + std::to_string(pid) + ended_words(ended_core),
               start_fields(path, arg_length, number_field("ORVANE_CORE_PID", pid), ended_core)},
              Limit::Always, asked_over);
}

void record_start_refused(std::string_view path, std::size_t arg_length, std::string_view reason,
                          const AskedOver& asked_over) {
  // Changes nothing: limited, as a client can send as many as it likes.
  post_record({RecordSeverity::Warning, START_REFUSED,
               "Core start refused: " + quoted(path, PATH_LIMIT) + ", " + arg_words(arg_length) +
                   ": " + quoted(reason, REASON_LIMIT),
               start_fields(path, arg_length, text_field("ORVANE_REASON", reason), std::nullopt)},
              Limit::RateLimited, asked_over);
}

void record_start_failed(std::string_view path, std::size_t arg_length, std::string_view reason,
                         std::optional<std::uint64_t> ended_core, const AskedOver& asked_over) {
  post_record({RecordSeverity::Error, START_FAILED,
               "Core launch failed: " + quoted(path, PATH_LIMIT) + ", " + arg_words(arg_length) +
                   ": " + quoted(reason, REASON_LIMIT) + ended_words(ended_core),
               start_fields(path, arg_length, text_field("ORVANE_REASON", reason), ended_core)},
              Limit::Always, asked_over);
}

void record_stop(std::optional<std::uint64_t> ended_core, std::string_view path,
                 const AskedOver& asked_over) {
  if (!ended_core) {
    // Changes nothing, and costs a client nothing to repeat: limited.
    post_record({RecordSeverity::Information, STOP_DONE, "Core stop: no core was running", {}},
                Limit::RateLimited, asked_over);
    return;
  }
  post_record({RecordSeverity::Information, STOP_DONE,
               "Core stopped: process " + std::to_string(*ended_core) + ", " +
                   quoted(path, PATH_LIMIT),
               {number_field("ORVANE_CORE_PID", *ended_core), text_field("ORVANE_CORE_PATH", path)}},
              Limit::Always, asked_over);
}

void record_screen_refusal(ScreenRefusal kind, const AskedOver& asked_over) {
  post_record({RecordSeverity::Warning,
               SCREEN_REFUSED,
               kind == ScreenRefusal::HostNotAllowed
                   ? "Request refused: it names a host other than this machine's loopback"
                   : "Request refused: a browser sent it on behalf of a web page",
               {}},
              Limit::RateLimited, asked_over);
}

void flush_service_record() { flush_records(std::chrono::seconds(1)); }

}  // namespace orvane::record
