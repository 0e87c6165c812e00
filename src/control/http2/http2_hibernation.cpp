#include "control/http2/http2_hibernation.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace orvane::control {

namespace {

using Clock = std::chrono::steady_clock;

// Every setting nghttp2 keeps of its peer.
constexpr std::array<nghttp2_settings_id, 8> REMOTE_SETTINGS = {
    NGHTTP2_SETTINGS_HEADER_TABLE_SIZE,       NGHTTP2_SETTINGS_ENABLE_PUSH,
    NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS,  NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE,
    NGHTTP2_SETTINGS_MAX_FRAME_SIZE,          NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,
    NGHTTP2_SETTINGS_ENABLE_CONNECT_PROTOCOL, NGHTTP2_SETTINGS_NO_RFC7540_PRIORITIES,
};

// nghttp2's budget for the client's resets: how many, and how fast earned back.
constexpr double RESET_BURST = 1000;
constexpr double RESETS_PER_SECOND = 33;

constexpr std::size_t FRAME_HEADER_BYTES = 9;
constexpr std::size_t STATIC_TABLE_ENTRIES = 61;

// A field no message may carry: the restoring header block opens with it, so
// that nghttp2 refuses its stream whatever the table's entries are.
constexpr std::string_view REFUSED_FIELD = "connection";

void put_integer(std::string& out, std::uint8_t first, int prefix_bits, std::size_t value) {
  const std::size_t limit = (std::size_t{1} << prefix_bits) - 1;
  if (value < limit) {
    out.push_back(static_cast<char>(first | value));
    return;
  }
  out.push_back(static_cast<char>(first | limit));
  value -= limit;
  while (value >= 128) {
    out.push_back(static_cast<char>(0x80 | (value & 0x7f)));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void put_string(std::string& out, std::string_view text) {
  put_integer(out, 0x00, 7, text.size());  // not Huffman-coded
  out.append(text);
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

void put_frame(std::string& out, std::uint8_t type, std::uint8_t flags, std::int32_t stream,
               std::string_view payload) {
  const std::size_t length = payload.size();
  out.push_back(static_cast<char>((length >> 16) & 0xff));
  out.push_back(static_cast<char>((length >> 8) & 0xff));
  out.push_back(static_cast<char>(length & 0xff));
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(flags));
  put_u32(out, static_cast<std::uint32_t>(stream));
  out.append(payload);
}

void put_window_update(std::string& out, std::int32_t stream, std::int32_t increment) {
  std::string payload;
  put_u32(payload, static_cast<std::uint32_t>(increment));
  put_frame(out, NGHTTP2_WINDOW_UPDATE, NGHTTP2_FLAG_NONE, stream, payload);
}

// GET / over http, from the static table, and an :authority not indexed.
constexpr std::string_view RESTORING_REQUEST{"\x82\x86\x84\x01\x01x", 6};

// Feeds `input` whole and drops what the session answers: our SETTINGS, the
// ACK of the client's, WINDOW_UPDATEs, the restoring stream's reply and reset,
// all of which the client has had from the session before.
bool feed(nghttp2_session* session, std::string_view input) {
  if (!input.empty() &&
      nghttp2_session_mem_recv(session, reinterpret_cast<const std::uint8_t*>(input.data()),
                               input.size()) != static_cast<ssize_t>(input.size())) {
    return false;
  }
  const std::uint8_t* output = nullptr;
  ssize_t sent = 0;
  while ((sent = nghttp2_session_mem_send(session, &output)) > 0) {
  }
  return sent == 0;
}

// The restoring stream's reply body: zeros, as many as the source's count.
ssize_t read_filler(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                    std::uint32_t* flags, nghttp2_data_source* source, void*) {
  auto* left = static_cast<std::size_t*>(source->ptr);
  const std::size_t n = std::min(length, *left);
  std::fill_n(buffer, n, std::uint8_t{0});
  *left -= n;
  if (*left == 0) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
  }
  return static_cast<ssize_t>(n);
}

// Reads an integer of `prefix_bits` at `at`; false past the end.
bool skip_integer(const std::uint8_t* data, std::size_t size, std::size_t& at, int prefix_bits,
                  std::size_t* value = nullptr) {
  if (at >= size) {
    return false;
  }
  const std::size_t limit = (std::size_t{1} << prefix_bits) - 1;
  std::size_t result = data[at++] & limit;
  if (result == limit) {
    for (int shift = 0;; shift += 7) {
      if (at >= size || shift > 28) {
        return false;
      }
      const std::uint8_t byte = data[at++];
      result += std::size_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) {
        break;
      }
    }
  }
  if (value != nullptr) {
    *value = result;
  }
  return true;
}

bool skip_string(const std::uint8_t* data, std::size_t size, std::size_t& at) {
  std::size_t length = 0;
  if (!skip_integer(data, size, at, 7, &length) || length > size - at) {
    return false;
  }
  at += length;
  return true;
}

// Whether a whole header block may change the decoder's table: a literal
// with incremental indexing or a size update. Blocks that only refer to the
// table or carry literals it does not take (what most requests after the
// first are) need no decoding of ours; one that does not parse is decoded,
// and its fault found there.
bool changes_table(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t first = data[at];
    if (first & 0x80) {  // indexed
      if (!skip_integer(data, size, at, 7)) {
        return true;
      }
      continue;
    }
    if ((first & 0xc0) == 0x40 || (first & 0xe0) == 0x20) {
      return true;
    }
    std::size_t name = 0;  // a literal without indexing, or never indexed
    if (!skip_integer(data, size, at, 4, &name) || (name == 0 && !skip_string(data, size, at)) ||
        !skip_string(data, size, at)) {
      return true;
    }
  }
  return false;
}

std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

Http2Hibernation::Http2Hibernation(Http2Memory& memory)
    : memory_(&memory),
      left_(NGHTTP2_CLIENT_MAGIC_LEN),
      restore_block_(Http2Allocator<std::uint8_t>(memory)) {
  broken_ = !new_decoder();
}

Http2Hibernation::~Http2Hibernation() = default;

bool Http2Hibernation::new_decoder() {
  nghttp2_hd_inflater* raw = nullptr;
  if (nghttp2_hd_inflate_new2(&raw, memory_->mem()) != 0) {
    return false;
  }
  decoder_.reset(raw);
  return true;
}

void Http2Hibernation::saw(const std::uint8_t* data, std::size_t size) {
  while (size != 0 && !broken_) {
    std::size_t n = 0;
    switch (part_) {
      case Part::Preface:
        n = std::min(left_, size);
        left_ -= n;
        if (left_ == 0) {
          part_ = Part::FrameHeader;
        }
        break;
      case Part::FrameHeader:
        n = std::min(FRAME_HEADER_BYTES - header_have_, size);
        std::copy_n(data, n, header_.begin() + static_cast<std::ptrdiff_t>(header_have_));
        header_have_ += n;
        if (header_have_ == FRAME_HEADER_BYTES) {
          header_have_ = 0;
          start_frame();
        }
        break;
      case Part::Payload:
        n = std::min(left_, size);
        take_payload(data, n);
        if (left_ == 0) {
          part_ = Part::FrameHeader;
        }
        break;
    }
    data += n;
    size -= n;
  }
}

void Http2Hibernation::start_frame() {
  length_ = (std::size_t{header_[0]} << 16) | (std::size_t{header_[1]} << 8) | header_[2];
  type_ = header_[3];
  flags_ = header_[4];
  const std::uint32_t stream =
      ((std::uint32_t{header_[5]} << 24) | (std::uint32_t{header_[6]} << 16) |
       (std::uint32_t{header_[7]} << 8) | header_[8]) &
      0x7fffffffu;
  left_ = length_;
  fragment_known_ = false;
  fragment_done_ = false;
  if (block_open_ != (type_ == NGHTTP2_CONTINUATION)) {
    broken_ = true;  // nghttp2 ends the connection
    return;
  }
  const bool ends_block = (flags_ & NGHTTP2_FLAG_END_HEADERS) != 0;
  switch (type_) {
    case NGHTTP2_HEADERS:
      if (stream % 2 == 1) {
        highest_request_id_ = std::max(highest_request_id_, stream);
      }
      block_open_ = !ends_block;
      fragment_begin_ =
          ((flags_ & NGHTTP2_FLAG_PADDED) ? 1 : 0) + ((flags_ & NGHTTP2_FLAG_PRIORITY) ? 5 : 0);
      if (fragment_begin_ > length_) {
        broken_ = true;
        return;
      }
      if ((flags_ & NGHTTP2_FLAG_PADDED) == 0) {
        fragment_end_ = length_;
        fragment_known_ = true;
      }
      break;
    case NGHTTP2_CONTINUATION:
      block_open_ = !ends_block;
      fragment_begin_ = 0;
      fragment_end_ = length_;
      fragment_known_ = true;
      break;
    case NGHTTP2_RST_STREAM:
      note_reset();
      break;
    case NGHTTP2_SETTINGS:
      if ((flags_ & NGHTTP2_FLAG_ACK) == 0) {
        ++client_settings_;
      }
      break;
    default:
      break;
  }
  if (length_ == 0) {
    take_payload(nullptr, 0);  // a header block may end here
  } else {
    part_ = Part::Payload;
  }
}

void Http2Hibernation::take_payload(const std::uint8_t* data, std::size_t size) {
  const std::size_t offset = length_ - left_;
  left_ -= size;
  if (type_ != NGHTTP2_HEADERS && type_ != NGHTTP2_CONTINUATION) {
    return;
  }
  if (!fragment_known_ && size != 0) {
    // A padded HEADERS frame: its first byte says how much padding ends it.
    const std::size_t padding = data[0];
    if (fragment_begin_ + padding > length_) {
      broken_ = true;
      return;
    }
    fragment_end_ = length_ - padding;
    fragment_known_ = true;
  }
  if (!fragment_known_ || fragment_done_) {
    return;
  }
  const std::size_t end = offset + size;
  const std::size_t from = std::max(offset, fragment_begin_);
  const std::size_t to = std::min(end, fragment_end_);
  const bool reached = end >= fragment_end_;
  const bool whole_block = type_ == NGHTTP2_HEADERS && (flags_ & NGHTTP2_FLAG_END_HEADERS) &&
                           from == fragment_begin_ && to == fragment_end_;
  if (whole_block && !changes_table(data + (from - offset), to - from)) {
    // The common request: its fields all from the table or not indexed.
  } else if (from < to) {
    decode(data + (from - offset), to - from, reached && (flags_ & NGHTTP2_FLAG_END_HEADERS));
  } else if (reached && (flags_ & NGHTTP2_FLAG_END_HEADERS)) {
    decode(nullptr, 0, true);
  }
  fragment_done_ = reached;
}

void Http2Hibernation::decode(const std::uint8_t* data, std::size_t size, bool last) {
  for (;;) {
    nghttp2_nv field;
    int flags = 0;
    const ssize_t used =
        nghttp2_hd_inflate_hd2(decoder_.get(), &field, &flags, data, size, last ? 1 : 0);
    if (used < 0) {
      broken_ = true;  // nghttp2's own decoder refused the same block
      return;
    }
    data += used;
    size -= static_cast<std::size_t>(used);
    if (flags & NGHTTP2_HD_INFLATE_FINAL) {
      nghttp2_hd_inflate_end_headers(decoder_.get());
      return;
    }
    if ((flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && size == 0) {
      return;
    }
  }
}

void Http2Hibernation::note_reset() {
  const Clock::time_point now = Clock::now();
  const double earned =
      std::chrono::duration<double>(now - last_reset_).count() * RESETS_PER_SECOND;
  resets_owed_ = std::min(RESET_BURST, std::max(0.0, resets_owed_ - earned) + 1);
  last_reset_ = now;
}

bool Http2Hibernation::resets_earned_back() const {
  if (resets_owed_ == 0) {
    return true;
  }
  // nghttp2 earns them back by whole seconds: one to spare.
  const double earned =
      std::chrono::duration<double>(Clock::now() - last_reset_).count() * RESETS_PER_SECOND;
  return earned >= resets_owed_ + RESETS_PER_SECOND;
}

bool Http2Hibernation::can_sleep(nghttp2_session* session,
                                 std::span<const nghttp2_settings_entry> ours,
                                 std::int32_t receive_window) const {
  if (asleep_ || broken_ || part_ != Part::FrameHeader || header_have_ != 0 || block_open_ ||
      !resets_earned_back()) {
    return false;
  }
  for (const nghttp2_settings_entry& entry : ours) {
    if (nghttp2_session_get_local_settings(
            session, static_cast<nghttp2_settings_id>(entry.settings_id)) != entry.value) {
      return false;  // not yet acknowledged
    }
  }
  // A send window below the initial one is restored by a reply on the last
  // stream, which needs one, and which takes the size update a new encoder
  // owes: the old one owes none unless the client's SETTINGS changed since
  // its first (which came before any reply).
  const std::int32_t send_window = nghttp2_session_get_remote_window_size(session);
  return (send_window >= NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE ||
          (send_window >= 0 && highest_request_id_ != 0 && client_settings_ <= 1)) &&
         nghttp2_session_get_local_window_size(session) == receive_window &&
         nghttp2_session_get_last_proc_stream_id(session) ==
             static_cast<std::int32_t>(highest_request_id_);
}

Http2Hibernation::Bytes Http2Hibernation::table_block() const {
  std::string block;
  const std::size_t size = nghttp2_hd_inflate_get_max_dynamic_table_size(decoder_.get());
  if (size != NGHTTP2_DEFAULT_HEADER_TABLE_SIZE) {
    put_integer(block, 0x20, 5, size);  // dynamic table size update
  }
  block.push_back(0x00);  // literal without indexing, new name
  put_string(block, REFUSED_FIELD);
  put_string(block, "");
  // Oldest first, each added to the table as it was.
  for (std::size_t index = nghttp2_hd_inflate_get_num_table_entries(decoder_.get());
       index > STATIC_TABLE_ENTRIES; --index) {
    const nghttp2_nv* entry = nghttp2_hd_inflate_get_table_entry(decoder_.get(), index);
    block.push_back(0x40);  // literal with incremental indexing, new name
    put_string(block, text(entry->name, entry->namelen));
    put_string(block, text(entry->value, entry->valuelen));
  }
  Bytes kept{Http2Allocator<std::uint8_t>(*memory_)};
  kept.reserve(block.size());
  kept.assign(block.begin(), block.end());
  return kept;
}

void Http2Hibernation::sleep(nghttp2_session* session) {
  for (std::size_t i = 0; i < REMOTE_SETTINGS.size(); ++i) {
    remote_settings_[i] = nghttp2_session_get_remote_settings(session, REMOTE_SETTINGS[i]);
  }
  send_window_ = nghttp2_session_get_remote_window_size(session);
  last_stream_id_ = nghttp2_session_get_last_proc_stream_id(session);
  restore_block_ = table_block();
  decoder_.reset();
  asleep_ = true;
}

bool Http2Hibernation::wake(nghttp2_session* fresh, std::int32_t receive_window) {
  std::string input(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN);
  std::string settings;
  for (std::size_t i = 0; i < REMOTE_SETTINGS.size(); ++i) {
    settings.push_back(static_cast<char>((REMOTE_SETTINGS[i] >> 8) & 0xff));
    settings.push_back(static_cast<char>(REMOTE_SETTINGS[i] & 0xff));
    put_u32(settings, remote_settings_[i]);
  }
  put_frame(input, NGHTTP2_SETTINGS, NGHTTP2_FLAG_NONE, 0, settings);
  put_frame(input, NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK, 0, {});
  if (send_window_ > NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE) {
    put_window_update(input, 0, send_window_ - NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE);
  }
  bool restored = feed(fresh, input);
  if (last_stream_id_ > 0) {
    restored = restored && restore_last_stream(fresh);
  }
  restored =
      restored && nghttp2_session_want_write(fresh) == 0 &&
      nghttp2_session_get_remote_window_size(fresh) == send_window_ &&
      nghttp2_session_get_local_window_size(fresh) == receive_window &&
      nghttp2_session_get_last_proc_stream_id(fresh) == last_stream_id_ &&
      (last_stream_id_ == 0 || nghttp2_session_find_stream(fresh, last_stream_id_) == nullptr);
  for (std::size_t i = 0; i < REMOTE_SETTINGS.size(); ++i) {
    restored = restored && nghttp2_session_get_remote_settings(fresh, REMOTE_SETTINGS[i]) ==
                               remote_settings_[i];
  }
  if (!new_decoder()) {
    return false;
  }
  if (last_stream_id_ > 0) {
    decode(restore_block_.data(), restore_block_.size(), true);
  }
  Bytes(Http2Allocator<std::uint8_t>(*memory_)).swap(restore_block_);
  asleep_ = false;
  return restored && !broken_;
}

// The last stream: a request on it whose block rebuilds the client's table
// after a field no message may carry, so that nghttp2 resets the stream but
// decodes the whole block. When our send window lacks bytes of the initial
// 65,535, the request (its fields from the static table or not indexed, so
// that no table changes) is answered with as many bytes first, and the block
// comes in its trailers. That reply takes a size update our new encoder owes
// the client; the old one owed none (can_sleep).
bool Http2Hibernation::restore_last_stream(nghttp2_session* fresh) {
  const std::int32_t id = last_stream_id_;
  const std::string_view block = text(restore_block_.data(), restore_block_.size());
  const auto lacking =
      static_cast<std::size_t>(std::max(0, NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE - send_window_));
  if (lacking == 0) {
    std::string request;
    put_frame(request, NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM | NGHTTP2_FLAG_END_HEADERS, id,
              block);
    return feed(fresh, request);
  }
  std::string request;
  put_frame(request, NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, id, RESTORING_REQUEST);
  if (!feed(fresh, request)) {
    return false;
  }
  nghttp2_nv status = {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(":status")),
                       const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>("200")), 7,
                       3, NGHTTP2_NV_FLAG_NONE};
  std::size_t left = lacking;
  nghttp2_data_provider provider{};
  provider.source.ptr = &left;
  provider.read_callback = read_filler;
  if (nghttp2_submit_response(fresh, id, &status, 1, &provider) != 0) {
    return false;
  }
  std::string rest;
  const std::int32_t stream_window = nghttp2_session_get_stream_remote_window_size(fresh, id);
  if (static_cast<std::int64_t>(lacking) > stream_window) {
    put_window_update(rest, id, static_cast<std::int32_t>(lacking) - std::max(stream_window, 0));
  }
  if (!feed(fresh, rest)) {
    return false;
  }
  std::string trailers;
  put_frame(trailers, NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM | NGHTTP2_FLAG_END_HEADERS, id,
            block);
  return feed(fresh, trailers) && left == 0;
}

}  // namespace orvane::control
