// The protocol-neutral records that the HTTP/1 and HTTP/2 sessions exchange with
// the route table: what arrived (the request head) and what goes back (the
// reply), and the mapping of the header fields both protocols read alike.
// Plain values; no locking.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/peer_process.h"

namespace orvane::control {

// Reads the two ends of the connection a request came on, for a route that
// says who asked: two system calls, which the requests that name nobody (ping
// and logs, most of them) are spared. Refers to the session's socket, so it is
// called only while the request is routed, on the session's thread. One that
// refers to nothing reads nothing.
class ConnectionEndsReader {
 public:
  using Read = std::optional<platform::ConnectionEnds> (*)(const void* source);

  ConnectionEndsReader() = default;
  ConnectionEndsReader(Read read, const void* source) : read_(read), source_(source) {}

  std::optional<platform::ConnectionEnds> operator()() const {
    return read_ == nullptr ? std::nullopt : read_(source_);
  }

 private:
  Read read_ = nullptr;
  const void* source_ = nullptr;
};

inline constexpr std::string_view TEXT_CONTENT_TYPE = "text/plain; charset=utf-8";
inline constexpr std::string_view LOGS_CONTENT_TYPE = "text/plain";

using RequestClock = std::chrono::steady_clock;
// When no arrival is known: nothing made earlier may stand for the request.
inline constexpr RequestClock::time_point UNKNOWN_ARRIVAL = RequestClock::time_point::max();

struct RequestHead {
  std::string method;                         // exactly as the client spelled it
  std::string target;                         // the request target; for HTTP/2 the :path
  std::optional<std::string> content_type;    // the first Content-Type header, if any
  std::optional<std::string> host;            // Host, or for HTTP/2 :authority
  bool has_origin = false;                    // an Origin header of any value, "null" included
  std::optional<std::string> sec_fetch_site;  // every occurrence, combined as a list
  // When the whole head had arrived: a reply made after it (a render of the
  // log) is current for this request.
  RequestClock::time_point received_at = UNKNOWN_ARRIVAL;
  // The connection it came on, as the session's socket has it: who asked is
  // looked up from it for the record.
  ConnectionEndsReader asked_over;
};

// Takes a header field into the head if it is one of those the routes read the
// same way over either protocol (Content-Type, of which the first counts;
// Origin; Sec-Fetch-Site, of which all count); the name is compared without regard to case.
// The host and the request line differ between the protocols: the sessions map
// them. Returns whether the field was taken.
bool take_request_field(RequestHead& head, std::string_view name, std::string_view value);

// The bytes the head's strings take, for the sessions' held-bytes bound.
std::size_t held_bytes(const RequestHead& head);

struct Reply {
  unsigned status = 200;
  std::string_view content_type = TEXT_CONTENT_TYPE;  // always one of the constants above
  std::string body;
  // A body shared with other replies (the rendered core log); when set, it is
  // the body and `body` is unused.
  std::shared_ptr<const std::string> shared_body;

  std::string_view body_bytes() const { return shared_body ? *shared_body : body; }
};

}  // namespace orvane::control
