// A raw HTTP/2 connection to the service: the test writes whatever bytes it
// likes and reads back the service's frames, decoded per stream (status, body,
// reset) and per connection (GOAWAY, close). One conversation, one thread.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clients/raw_connection.h"
#include "common/result.h"
#include "deadline.h"
#include "h2/h2_frames.h"

namespace orvane::load::h2 {

struct StreamOutcome {
  int status = 0;  // 0 until a response HEADERS arrived
  std::string body;
  std::optional<std::uint32_t> reset;  // RST_STREAM's error code
  bool ended = false;                  // END_STREAM or RST_STREAM seen
  // Flow control of what the test sends on it: the service's WINDOW_UPDATEs
  // and the DATA bytes sent through send_data().
  std::int64_t window_updates = 0;
  std::int64_t data_sent = 0;
};

class Conversation {
 public:
  static Result<std::unique_ptr<Conversation>> open();

  Result<void> send(std::string_view bytes, e2e::Deadline deadline);

  // What the service's flow control lets the test send on `stream_id` now:
  // the lesser of the stream's and the connection's window (RFC 9113 6.9).
  std::int64_t send_window(std::uint32_t stream_id);
  // `bytes` as DATA frames of at most 16 KiB, counted against the windows;
  // the last one carries END_STREAM when `end_stream`. The caller keeps
  // within send_window().
  Result<void> send_data(std::uint32_t stream_id, std::string_view bytes, bool end_stream,
                         e2e::Deadline deadline);

  // Reads frames until `done()` holds, the service closes the connection or the
  // deadline passes; true when `done()` held.
  template <class Predicate>
  bool read_until(Predicate done, e2e::Deadline deadline) {
    while (!done()) {
      if (closed_ || !read_once(deadline)) {
        return done();
      }
    }
    return true;
  }
  // Reads until the service closes the connection; false if it is still open at
  // the deadline.
  bool read_until_closed(e2e::Deadline deadline);

  const StreamOutcome& stream(std::uint32_t id) { return streams_[id]; }
  bool closed() const { return closed_; }
  std::optional<std::uint32_t> goaway() const { return goaway_; }
  std::size_t frames_received() const { return frames_received_; }
  HeaderEncoder& encoder() { return encoder_; }

 private:
  struct InflaterDeleter {
    void operator()(nghttp2_hd_inflater* inflater) const { nghttp2_hd_inflate_del(inflater); }
  };

  explicit Conversation(e2e::RawConnection connection);
  // One read; false when the deadline passed or the connection failed.
  bool read_once(e2e::Deadline deadline);
  void take(const Frame& frame);
  void decode_headers(StreamOutcome& stream, std::string_view block);

  e2e::RawConnection connection_;
  HeaderEncoder encoder_;
  std::unique_ptr<nghttp2_hd_inflater, InflaterDeleter> inflater_;
  std::string pending_;
  std::map<std::uint32_t, StreamOutcome> streams_;
  std::optional<std::uint32_t> goaway_;
  std::int64_t initial_window_ = 65535;  // the service's SETTINGS_INITIAL_WINDOW_SIZE
  std::int64_t connection_window_ = 65535;
  std::size_t frames_received_ = 0;
  bool closed_ = false;
};

}  // namespace orvane::load::h2
