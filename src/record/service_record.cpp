#include "record/service_record.h"

#include <chrono>
#include <cstdio>

#include "record/event_ids.h"
#include "record/record_queue.h"
#include "version.h"

namespace orvane::record {

namespace {

using platform::RecordLine;
using platform::RecordSeverity;

// Long enough for any real core path; a longer one is cut.
constexpr std::size_t PATH_LIMIT = 1024;
constexpr std::size_t REASON_LIMIT = 2048;

std::string quoted_path(std::string_view path) { return "\"" + printable(path, PATH_LIMIT) + "\""; }

std::string arg_words(std::size_t arg_length) {
  return "argument of " + std::to_string(arg_length) + " byte" + (arg_length == 1 ? "" : "s");
}

std::string ended_words(std::optional<std::uint64_t> ended_core) {
  return ended_core ? "; ended the previous core, process " + std::to_string(*ended_core) : "";
}

void post_service_line(RecordSeverity severity, std::uint32_t id, std::string message) {
  post_record({severity, id, std::move(message), {}}, Limit::Always);
}

}  // namespace

std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    // A backslash stands for itself, so that a Windows path reads as it is
    // typed; only control characters and bytes outside ASCII are escaped.
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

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
                           std::optional<std::uint64_t> ended_core) {
  post_record({RecordSeverity::Information,
               START_ACCEPTED,
               "Core started: " + quoted_path(path) + ", " + arg_words(arg_length) +
                   ", process " + std::to_string(pid) + ended_words(ended_core),
               {{"ORVANE_CORE_PATH", std::string(path)},
                {"ORVANE_ARG_LENGTH", std::to_string(arg_length)},
                {"ORVANE_CORE_PID", std::to_string(pid)}}},
              Limit::RateLimited);
}

void record_start_refused(std::string_view path, std::size_t arg_length, std::string_view reason) {
  post_record({RecordSeverity::Warning,
               START_REFUSED,
               "Core start refused: " + quoted_path(path) + ", " + arg_words(arg_length) + ": " +
                   printable(reason, REASON_LIMIT),
               {{"ORVANE_CORE_PATH", std::string(path)},
                {"ORVANE_ARG_LENGTH", std::to_string(arg_length)}}},
              Limit::RateLimited);
}

void record_start_failed(std::string_view path, std::size_t arg_length, std::string_view reason,
                         std::optional<std::uint64_t> ended_core) {
  post_record({RecordSeverity::Error,
               START_FAILED,
               "Core launch failed: " + quoted_path(path) + ", " + arg_words(arg_length) + ": " +
                   printable(reason, REASON_LIMIT) + ended_words(ended_core),
               {{"ORVANE_CORE_PATH", std::string(path)},
                {"ORVANE_ARG_LENGTH", std::to_string(arg_length)}}},
              Limit::RateLimited);
}

void record_stop(std::optional<std::uint64_t> ended_core, std::string_view path) {
  if (!ended_core) {
    post_record({RecordSeverity::Information, STOP_DONE, "Core stop: no core was running", {}},
                Limit::RateLimited);
    return;
  }
  post_record({RecordSeverity::Information,
               STOP_DONE,
               "Core stopped: process " + std::to_string(*ended_core) + ", " + quoted_path(path),
               {{"ORVANE_CORE_PATH", std::string(path)},
                {"ORVANE_CORE_PID", std::to_string(*ended_core)}}},
              Limit::RateLimited);
}

void record_screen_refusal(ScreenRefusal kind) {
  post_record({RecordSeverity::Warning,
               SCREEN_REFUSED,
               kind == ScreenRefusal::HostNotAllowed
                   ? "Request refused: it names a host other than this machine's loopback"
                   : "Request refused: a browser sent it on behalf of a web page",
               {}},
              Limit::RateLimited);
}

void flush_service_record() { flush_records(std::chrono::seconds(1)); }

}  // namespace orvane::record
