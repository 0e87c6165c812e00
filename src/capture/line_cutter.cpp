#include "capture/line_cutter.h"

#include <cstring>

#include "common/utf8.h"

namespace orvane::capture {

namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The offset of the first line feed in `bytes`, or npos.
std::size_t find_feed(std::string_view bytes) {
  const void* feed = std::memchr(bytes.data(), '\n', bytes.size());
  return feed == nullptr ? std::string_view::npos
                         : static_cast<std::size_t>(static_cast<const char*>(feed) - bytes.data());
}

void hold(LineBatch& batch, std::string text) {
  batch.held.push_back(std::move(text));
  batch.lines.emplace_back(batch.held.back());
}

// Adds the first piece of at most CORE_LOG_LINE_LIMIT bytes of `line`,
// ending it before a character that would not fit whole.
bool store_piece(std::string& line, LineBatch& batch) {
  std::size_t cut = CORE_LOG_LINE_LIMIT;
  while (cut > CORE_LOG_LINE_LIMIT - 3 && is_continuation(line[cut])) {
    --cut;
  }
  if (is_continuation(line[cut])) {
    cut = CORE_LOG_LINE_LIMIT;  // not UTF-8 anyway: the check below says so
  }
  std::string_view piece(line.data(), cut);
  if (!is_valid_utf8(piece)) {
    return false;
  }
  hold(batch, std::string(piece));
  line.erase(0, cut);
  return true;
}

// Adds a complete line (its terminator already removed), in pieces if it is long.
bool store_line(std::string& line, LineBatch& batch) {
  while (line.size() > CORE_LOG_LINE_LIMIT) {
    if (!store_piece(line, batch)) {
      return false;
    }
  }
  if (!is_valid_utf8(line)) {
    return false;
  }
  hold(batch, std::move(line));
  line.clear();
  return true;
}

void strip_carriage_return(std::string& line) {
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
}

// Adds bytes that end no line to the line under construction.
bool carry(LineCutter& cutter, std::string_view bytes, LineBatch& batch) {
  cutter.line.append(bytes);
  // One byte more than the limit is kept back: it may be the carriage
  // return of a line feed still to come.
  while (cutter.line.size() > CORE_LOG_LINE_LIMIT + 1) {
    if (!store_piece(cutter.line, batch)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool cut_lines(LineCutter& cutter, std::string_view bytes, LineBatch& batch) {
  // A line begun in earlier reads ends at the first line feed of this one.
  if (!cutter.line.empty()) {
    const std::size_t feed = find_feed(bytes);
    if (feed == std::string_view::npos) {
      return carry(cutter, bytes, batch);
    }
    cutter.line.append(bytes.data(), feed);
    strip_carriage_return(cutter.line);
    if (!store_line(cutter.line, batch)) {
      return false;
    }
    bytes.remove_prefix(feed + 1);
  }

  // The lines that lie whole in this read are checked as one run: a line feed
  // is never part of a multi-byte character, so the run is valid UTF-8 exactly
  // when each of its lines is, and the first bad byte names the first bad line.
  const std::size_t last_feed = bytes.rfind('\n');
  const std::size_t whole = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  const std::size_t valid = valid_utf8_prefix(bytes.substr(0, whole));
  std::size_t at = 0;
  while (at < whole) {
    const std::size_t feed = at + find_feed(bytes.substr(at, whole - at));
    std::string_view line = bytes.substr(at, feed - at);
    if (line.size() >= CORE_LOG_LINE_LIMIT) {
      // Stored in pieces, each checked on its own: the pieces before a bad
      // byte are kept.
      cutter.line.assign(line);
      strip_carriage_return(cutter.line);
      if (!store_line(cutter.line, batch)) {
        return false;
      }
    } else {
      if (valid <= feed) {
        return false;
      }
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      batch.lines.push_back(line);
    }
    at = feed + 1;
  }
  return carry(cutter, bytes.substr(whole), batch);
}

bool finish_lines(LineCutter& cutter, LineBatch& batch) {
  if (cutter.line.empty()) {
    return true;
  }
  return store_line(cutter.line, batch);
}

}  // namespace orvane::capture
