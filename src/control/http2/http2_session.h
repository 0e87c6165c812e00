// One HTTP/2 connection with prior knowledge, framed by nghttp2 on the
// connection's worker thread. Its streams are served concurrently: a stream whose
// handler blocks waits on the blocking pool while the others go on. nghttp2's
// callbacks (http2_callbacks.cpp) take the public steps of the request frames.
#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bounds.h"
#include "control/http2/http2_body_places.h"
#include "control/http2/http2_connection_state.h"
#include "control/http2/http2_hibernation.h"
#include "control/http2/http2_memory.h"
#include "control/http2/http2_stream.h"
#include "control/http2/http2_stream_ids.h"
#include "control/session/client_deadline.h"
#include "control/session/control_socket.h"
#include "control/session/render_holds.h"
#include "control/session/session_context.h"

namespace orvane::control {

// The body places (HTTP2_BODIES_AT_ONCE in bounds.h), and what a client may send before it has
// taken our SETTINGS (the protocol's initial window of 65,535 bytes).
inline constexpr std::int32_t HTTP2_CONNECTION_WINDOW =
    HTTP2_BODIES_AT_ONCE * HTTP2_BODY_WINDOW + NGHTTP2_INITIAL_WINDOW_SIZE;
// HTTP2_HELD_BYTES counts the bodies it lets in as five.
static_assert(HTTP2_CONNECTION_WINDOW <= (HTTP2_BODIES_AT_ONCE + 1) * HTTP2_BODY_WINDOW);

class Http2Session : public std::enable_shared_from_this<Http2Session> {
 public:
  // `received` holds the bytes already read: the connection preface and
  // whatever followed it; `opened` is when the connection was accepted.
  // After `hibernate_delay` quiet the session hibernates (HTTP2_HIBERNATE_DELAY);
  // with none, as soon as it is quiet.
  Http2Session(ControlSocket socket, std::string_view received, const SessionContext& context,
               std::chrono::steady_clock::time_point opened,
               std::chrono::steady_clock::duration hibernate_delay = HTTP2_HIBERNATE_DELAY);
  ~Http2Session();

  void run();

  // What the client's bytes hold now: the session's own memory and the open
  // streams' heads and bodies (at most HTTP2_HELD_BYTES in bounds.h).
  std::size_t held_bytes() const;

  // nghttp2's state is given up until the client sends again.
  bool hibernating() const { return hibernation_.asleep(); }

  // The steps of the request frames, each taken by one of nghttp2's callbacks
  // (http2_callbacks.cpp) for the stream `id` of the frame.
  bool on_headers_begun(std::int32_t id);  // false when the connection cannot be ended
  void begin_stream(std::int32_t id);
  void on_request_field(std::int32_t id, std::string_view name, std::string_view value);
  void on_request_head(std::int32_t id, bool body_follows);
  void on_body_chunk(std::int32_t id, std::string_view chunk);
  void on_request_end(std::int32_t id);
  void close_stream(std::int32_t id);
  // The stream's reply body is all handed to nghttp2, or the client reset it.
  void on_reply_sent(Http2Stream& stream);

 private:
  struct SessionDeleter {
    void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
  };

  Http2Stream* find_stream(std::int32_t id);
  bool feed(const std::uint8_t* data, std::size_t size);
  void wait_for_bytes();
  void do_read(boost::system::error_code ec, std::size_t n);
  void on_read(boost::system::error_code ec, const std::uint8_t* data, std::size_t n);
  // With no stream open, gives back what only requests in flight need.
  void rest();
  // Quiet for the hibernation delay: gives back the write buffer rest() kept
  // (shed), then nghttp2's state (below).
  void look();
  void shed();
  bool quiet() const;
  void hibernate();
  // Before the first of the client's bytes after hibernating. False when the
  // session could not be rebuilt, and the connection is closed.
  bool wake();
  void do_write();
  void on_write(boost::system::error_code ec);
  // Every change of the connection's state, and the deadline that follows.
  void change(Http2Event event, Http2ConnectionState::Clock::time_point body_begun = {});
  void on_deadline();
  void close_socket();
  void dispatch(Http2Stream& stream);
  void submit_reply(std::int32_t id, Reply&& reply);

  // The flow control of start bodies: body places, the streams' windows and
  // the connection's.
  void open_window(std::int32_t id);
  void ask_body_place(Http2Stream& stream);
  void free_body_place(Http2Stream& stream);
  void release_body(Http2Stream& stream);
  void give_back_connection_window(std::size_t bytes);

  ControlSocket socket_;
  SessionContext context_;
  Http2Memory memory_;  // before the session, which frees into it when it goes
  // An idle session hibernates: nghttp2's session is deleted, and made anew
  // from what this keeps when the client sends again (http2_hibernation.h).
  Http2Hibernation hibernation_;
  std::chrono::steady_clock::duration hibernate_delay_;
  std::unique_ptr<nghttp2_session, SessionDeleter> session_;  // none while hibernating
  Http2StreamIds stream_ids_;
  std::string pending_input_;
  // Counted in the session's memory, like nghttp2's state; given back
  // whenever no stream is open. Reads need no buffer of the session's own
  // but this byte (wait_for_bytes).
  std::vector<std::uint8_t, Http2Allocator<std::uint8_t>> write_buffer_;
  std::uint8_t first_byte_ = 0;
  // Past the state's due time a client that owes a reply's taking is closed at
  // once; one that owes anything else gets a GOAWAY, whose write is watched in
  // turn.
  Http2ConnectionState state_;
  ClientDeadline deadline_;
  Http2BodyPlaces body_places_;
  // The open streams, each found through nghttp2's stream user data, and a
  // few closed ones kept for reuse; in the session's own memory too.
  struct StreamDeleter {
    Http2Memory* memory;
    void operator()(Http2Stream* stream) const;
  };
  using StreamPtr = std::unique_ptr<Http2Stream, StreamDeleter>;
  std::vector<StreamPtr, Http2Allocator<StreamPtr>> streams_;
  std::vector<StreamPtr, Http2Allocator<StreamPtr>> spare_streams_;
};

}  // namespace orvane::control
