// HTTP/2 frames byte by byte, for what no well-behaved client sends: bad
// frames, header blocks split into any number of CONTINUATION frames, streams
// over the limit, resets in a burst, bodies cut off. Header blocks are encoded
// with nghttp2's HPACK deflater; frames the service sends back are split into
// their parts. Plain functions; an encoder belongs to one thread.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::load::h2 {

enum FrameType : std::uint8_t {
  DATA = 0x0,
  HEADERS = 0x1,
  RST_STREAM = 0x3,
  SETTINGS = 0x4,
  PING = 0x6,
  GOAWAY = 0x7,
  WINDOW_UPDATE = 0x8,
  CONTINUATION = 0x9,
};

enum Flags : std::uint8_t {
  NONE = 0x0,
  ACK = 0x1,
  END_STREAM = 0x1,
  END_HEADERS = 0x4,
};

inline constexpr std::uint32_t PROTOCOL_ERROR = 0x1;
inline constexpr std::uint32_t INTERNAL_ERROR = 0x2;
inline constexpr std::uint32_t FRAME_SIZE_ERROR = 0x6;
inline constexpr std::uint32_t REFUSED_STREAM = 0x7;
inline constexpr std::uint32_t CANCEL = 0x8;
inline constexpr std::uint32_t COMPRESSION_ERROR = 0x9;

using Fields = std::vector<std::pair<std::string, std::string>>;

// The 9-byte frame header and the payload.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream_id,
                  std::string_view payload);

// The client connection preface followed by an empty SETTINGS frame.
std::string preface();
std::string settings_ack();
std::string rst_stream(std::uint32_t stream_id, std::uint32_t error_code);

// :method, :scheme, :authority and :path of a request, then `extra`.
Fields request_fields(std::string_view method, std::string_view path, const Fields& extra = {});

// One HPACK encoder context, as one connection has.
class HeaderEncoder {
 public:
  HeaderEncoder();
  std::string encode(const Fields& fields);

 private:
  struct Deleter {
    void operator()(nghttp2_hd_deflater* deflater) const { nghttp2_hd_deflate_del(deflater); }
  };
  std::unique_ptr<nghttp2_hd_deflater, Deleter> deflater_;
};

// A HEADERS frame (END_HEADERS set) carrying `block`.
std::string headers(std::uint32_t stream_id, std::string_view block, bool end_stream);
// `block` as a HEADERS frame and as many CONTINUATION frames as it takes at
// `frame_size` bytes each (16 KiB, the default maximum, unless given).
std::string header_frames(std::uint32_t stream_id, std::string_view block, bool end_stream,
                          std::size_t frame_size = 16384);

// The floods a client may send after the preface, each with an encoder of
// its own: `streams` requests each reset at once (rapid reset), and one
// header block that never ends, a field per CONTINUATION frame.
std::string rapid_reset_flood(int streams);
std::string continuation_flood(int frames);

// A frame the service sent.
struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream_id = 0;
  std::string payload;
  // GOAWAY and RST_STREAM: the error code.
  std::uint32_t error_code() const;
};

// Splits `bytes` into whole frames; an incomplete frame at the end is left out.
std::vector<Frame> parse_frames(std::string_view bytes);

}  // namespace orvane::load::h2
