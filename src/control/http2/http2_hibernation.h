// What lets an idle HTTP/2 session give nghttp2's state up (its session, its
// 16 KiB frame buffer, header tables: about 11 KiB per connection) and take it
// back, exactly as it was, when the client sends again.
//
// While awake it follows the client's bytes as nghttp2 is fed them: where each
// frame begins, whether a header block is open, the highest stream id a
// request was made on, the client's resets, and the client's header table,
// through a decoder of our own fed every header block in order (nghttp2 shows
// nobody the table in its own decoder).
//
// Asleep it keeps a record of what the protocol needs to go on:
// - the client's settings, given again in a fed SETTINGS frame;
// - our settings, submitted as at the start and taken by a fed SETTINGS ACK;
// - the last stream id, so that new streams must still be above it: a fed
//   request on it, which nghttp2 resets itself (its header block opens with a
//   field no message may carry);
// - the client's header table: that block brings its entries back as
//   literals with incremental indexing, oldest first (after a size update, if
//   the client lowered the table's size), in the new session's decoder and in
//   a new decoder of ours;
// - our send window: a fed WINDOW_UPDATE for what exceeds the protocol's
//   initial 65,535 bytes, or, below that, a reply on the last stream with as
//   many bytes (dropped) as it lacks, the block above then in its trailers. Our receive window owes
//   nothing when the session sleeps (what was used is given back first), so it is the one every
//   session starts with.
// What the new session sends meanwhile is dropped: the client had it all from
// the session before. Whatever is not restored exactly keeps a session awake:
// a send window below 0, or below 65,535 after the client's settings changed
// (the reply would take a header table size update owed to it), input in the middle of a
// frame or a header block, a refused last stream, resets by the client not yet
// earned back in nghttp2's budget for them; and a rebuilt session is checked
// against the record (settings, windows, last stream), the connection closed
// if it differs.
//
// Not kept, and harmless: the priorities a client gave streams that are not
// open (they only order replies, and none is waiting); nghttp2's count of
// bytes consumed but below its threshold for a WINDOW_UPDATE (the session
// gives windows back itself, and what is owed is sent before sleeping); our
// encoder's table (a new one starts with a size update, and the client's
// decoder may keep stale entries of ours that nothing refers to); nghttp2's
// queue flood counter, which is 0 when nothing waits to be sent.
//
// One session's, used on its thread; its memory is the session's.
#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "control/http2/http2_memory.h"

namespace orvane::control {

class Http2Hibernation {
 public:
  explicit Http2Hibernation(Http2Memory& memory);
  Http2Hibernation(const Http2Hibernation&) = delete;
  Http2Hibernation& operator=(const Http2Hibernation&) = delete;
  ~Http2Hibernation();

  // Every byte of the client's handed to nghttp2, in order, as it is handed.
  void saw(const std::uint8_t* data, std::size_t size);

  // Whether `session`, quiet (no stream, nothing to send, nothing owed on
  // the connection's receive window), can be rebuilt exactly from a record.
  // `ours` are the settings the session submitted.
  bool can_sleep(nghttp2_session* session, std::span<const nghttp2_settings_entry> ours,
                 std::int32_t receive_window) const;
  // Keeps the record and gives our decoder up; the owner deletes the session.
  void sleep(nghttp2_session* session);
  // Brings `fresh`, a new server session with our settings submitted and
  // nothing fed yet, to the recorded state, its output dropped. Its callbacks
  // must take nothing meanwhile. False if it did not come out as recorded.
  bool wake(nghttp2_session* fresh, std::int32_t receive_window);
  bool asleep() const { return asleep_; }

 private:
  struct InflaterDeleter {
    void operator()(nghttp2_hd_inflater* inflater) const { nghttp2_hd_inflate_del(inflater); }
  };
  using Bytes = std::vector<std::uint8_t, Http2Allocator<std::uint8_t>>;

  bool new_decoder();
  bool restore_last_stream(nghttp2_session* fresh);
  void start_frame();
  void take_payload(const std::uint8_t* data, std::size_t size);
  void decode(const std::uint8_t* data, std::size_t size, bool last);
  void note_reset();
  bool resets_earned_back() const;
  Bytes table_block() const;

  Http2Memory* memory_;
  std::unique_ptr<nghttp2_hd_inflater, InflaterDeleter> decoder_;

  // Where the input stands.
  enum class Part : std::uint8_t { Preface, FrameHeader, Payload };
  Part part_ = Part::Preface;
  std::size_t left_;  // of the preface, or of the frame's payload
  std::array<std::uint8_t, 9> header_{};
  std::size_t header_have_ = 0;
  std::size_t length_ = 0;  // the frame's payload
  std::uint8_t type_ = 0;
  std::uint8_t flags_ = 0;
  // The header block fragment within a HEADERS or CONTINUATION payload.
  std::size_t fragment_begin_ = 0;
  std::size_t fragment_end_ = 0;
  bool fragment_known_ = false;  // a padded frame's end is known from its first byte
  bool fragment_done_ = false;
  bool block_open_ = false;  // a header block awaits its CONTINUATION
  bool broken_ = false;      // input nghttp2 must have refused, or our decoder could not take
  std::uint32_t highest_request_id_ = 0;
  std::size_t client_settings_ = 0;  // SETTINGS frames, not counting ACKs

  // nghttp2's budget for the client's RST_STREAM frames (1,000, earned back at
  // 33 a second): a new session starts it full, so a session sleeps only once
  // the budget would be full again.
  double resets_owed_ = 0;
  std::chrono::steady_clock::time_point last_reset_;

  // The record.
  bool asleep_ = false;
  std::array<std::uint32_t, 8> remote_settings_{};
  std::int32_t send_window_ = 0;
  std::int32_t last_stream_id_ = 0;
  Bytes restore_block_;
};

}  // namespace orvane::control
