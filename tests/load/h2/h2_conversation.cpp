#include "h2/h2_conversation.h"

#include <algorithm>
#include <cstdlib>

namespace orvane::load::h2 {

namespace {

// The first four bytes of `bytes` as a big-endian number.
std::uint32_t be32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
  }
  return value;
}

}  // namespace

Result<std::unique_ptr<Conversation>> Conversation::open() {
  auto connection = e2e::RawConnection::open();
  if (!connection) {
    return connection.error();
  }
  return std::unique_ptr<Conversation>(new Conversation(std::move(*connection)));
}

Conversation::Conversation(e2e::RawConnection connection) : connection_(std::move(connection)) {
  nghttp2_hd_inflater* inflater = nullptr;
  nghttp2_hd_inflate_new(&inflater);
  inflater_.reset(inflater);
}

Result<void> Conversation::send(std::string_view bytes, e2e::Deadline deadline) {
  return connection_.send_all(bytes, deadline);
}

std::int64_t Conversation::send_window(std::uint32_t stream_id) {
  const StreamOutcome& stream = streams_[stream_id];
  return std::min(connection_window_, initial_window_ + stream.window_updates - stream.data_sent);
}

Result<void> Conversation::send_data(std::uint32_t stream_id, std::string_view bytes,
                                     bool end_stream, e2e::Deadline deadline) {
  constexpr std::size_t MOST_PER_FRAME = 16384;
  std::string frames;
  std::size_t at = 0;
  do {
    const std::string_view piece = bytes.substr(at, MOST_PER_FRAME);
    at += piece.size();
    const bool last = at == bytes.size();
    frames += frame(DATA, last && end_stream ? END_STREAM : NONE, stream_id, piece);
  } while (at < bytes.size());
  streams_[stream_id].data_sent += static_cast<std::int64_t>(bytes.size());
  connection_window_ -= static_cast<std::int64_t>(bytes.size());
  return send(frames, deadline);
}

bool Conversation::read_until_closed(e2e::Deadline deadline) {
  return read_until([] { return false; }, deadline) || closed_;
}

bool Conversation::read_once(e2e::Deadline deadline) {
  auto chunk = connection_.read_some(deadline);
  if (!chunk) {
    return false;
  }
  if (chunk->empty()) {
    closed_ = true;
    return false;
  }
  pending_ += *chunk;
  std::vector<Frame> frames = parse_frames(pending_);
  std::size_t used = 0;
  for (const Frame& frame : frames) {
    used += 9 + frame.payload.size();
    take(frame);
  }
  pending_.erase(0, used);
  return true;
}

void Conversation::take(const Frame& frame) {
  ++frames_received_;
  switch (frame.type) {
    case HEADERS: {
      StreamOutcome& stream = streams_[frame.stream_id];
      // The service's header blocks fit in one frame: it never sends CONTINUATION.
      std::string_view block = frame.payload;
      decode_headers(stream, block);
      break;
    }
    case DATA:
      streams_[frame.stream_id].body += frame.payload;
      break;
    case RST_STREAM:
      streams_[frame.stream_id].reset = frame.error_code();
      streams_[frame.stream_id].ended = true;
      break;
    case GOAWAY:
      goaway_ = frame.error_code();
      break;
    case SETTINGS:
      for (std::size_t at = 0; (frame.flags & ACK) == 0 && at + 6 <= frame.payload.size();
           at += 6) {
        const std::uint32_t identifier = be32(frame.payload.substr(at, 6)) >> 16;
        if (identifier == 0x4) {  // SETTINGS_INITIAL_WINDOW_SIZE
          initial_window_ = be32(frame.payload.substr(at + 2, 4));
        }
      }
      break;
    case WINDOW_UPDATE: {
      const std::int64_t increment = be32(frame.payload) & 0x7fffffff;
      if (frame.stream_id == 0) {
        connection_window_ += increment;
      } else {
        streams_[frame.stream_id].window_updates += increment;
      }
      break;
    }
    default:
      break;
  }
  if ((frame.type == HEADERS || frame.type == DATA) && (frame.flags & END_STREAM) != 0) {
    streams_[frame.stream_id].ended = true;
  }
}

void Conversation::decode_headers(StreamOutcome& stream, std::string_view block) {
  auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
  std::size_t left = block.size();
  for (;;) {
    nghttp2_nv nv;
    int flags = 0;
    ssize_t used = nghttp2_hd_inflate_hd2(inflater_.get(), &nv, &flags, in, left, 1);
    if (used < 0) {
      return;
    }
    in += used;
    left -= static_cast<std::size_t>(used);
    if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
      std::string_view name(reinterpret_cast<const char*>(nv.name), nv.namelen);
      if (name == ":status") {
        stream.status =
            std::atoi(std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen).c_str());
      }
    }
    if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) {
      nghttp2_hd_inflate_end_headers(inflater_.get());
      return;
    }
    if ((flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) {
      return;
    }
  }
}

}  // namespace orvane::load::h2
