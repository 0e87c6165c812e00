#include "hub/corelog/line_cutter.h"

#include "common/utf8.h"

namespace orvane::hub {

namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// A line with room for the one byte the log adds to it, so that storing it
// costs one allocation, not two.
std::string entry_text(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.assign(line);
  return text;
}

// Stores the first piece of at most CORE_LOG_LINE_LIMIT bytes of `line`,
// ending it before a character that would not fit whole.
bool store_piece(std::string& line, const LineSink& sink) {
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
  sink(entry_text(piece));
  line.erase(0, cut);
  return true;
}

// Stores a complete line (its terminator already removed), in pieces if it is long.
bool store_line(std::string& line, const LineSink& sink) {
  while (line.size() > CORE_LOG_LINE_LIMIT) {
    if (!store_piece(line, sink)) {
      return false;
    }
  }
  if (!is_valid_utf8(line)) {
    return false;
  }
  sink(std::move(line));
  line.clear();
  return true;
}

}  // namespace

bool cut_lines(LineCutter& cutter, std::string_view bytes, const LineSink& sink) {
  while (!bytes.empty()) {
    std::size_t feed = bytes.find('\n');
    if (feed == std::string_view::npos) {
      cutter.line.append(bytes);
      // One byte more than the limit is kept back: it may be the carriage
      // return of a line feed still to come.
      while (cutter.line.size() > CORE_LOG_LINE_LIMIT + 1) {
        if (!store_piece(cutter.line, sink)) {
          return false;
        }
      }
      return true;
    }
    if (cutter.line.empty() && feed < CORE_LOG_LINE_LIMIT) {
      // The whole line is in this read: no copy into the line buffer.
      std::string_view whole = bytes.substr(0, feed);
      if (!whole.empty() && whole.back() == '\r') {
        whole.remove_suffix(1);
      }
      if (!is_valid_utf8(whole)) {
        return false;
      }
      sink(entry_text(whole));
    } else {
      cutter.line.append(bytes.substr(0, feed));
      if (!cutter.line.empty() && cutter.line.back() == '\r') {
        cutter.line.pop_back();
      }
      if (!store_line(cutter.line, sink)) {
        return false;
      }
    }
    bytes.remove_prefix(feed + 1);
  }
  return true;
}

bool finish_lines(LineCutter& cutter, const LineSink& sink) {
  if (cutter.line.empty()) {
    return true;
  }
  return store_line(cutter.line, sink);
}

}  // namespace orvane::hub
