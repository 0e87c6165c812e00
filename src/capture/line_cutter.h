// Cuts the core's standard error stream into log lines. Pure: the reader
// thread owns one LineCutter and one LineBatch, and feeds the cutter what each
// read yields.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "bounds.h"

namespace orvane::capture {

struct LineCutter {
  std::string line;  // the bytes of the line under construction
};

// The finished lines of one read, in order, each without its line feed and
// the carriage return before it. A line that lay whole in the read is a view
// into the read's bytes, so it is valid only until the next read; a line
// gathered from several reads, or a piece of a long one, is held here.
struct LineBatch {
  std::vector<std::string_view> lines;
  std::deque<std::string> held;  // a deque: growing it moves no held text

  void clear() {
    lines.clear();
    held.clear();
  }
};

// Cuts what arrived into lines, adding them to the batch. Returns false when a
// line is not valid UTF-8: the lines before it are in the batch and must still
// be stored, but nothing more may be stored from this stream.
bool cut_lines(LineCutter& cutter, std::string_view bytes, LineBatch& batch);

// The end of the stream: a final line without a line feed is added as it
// stands, carriage return included. Returns false when it is not valid UTF-8.
bool finish_lines(LineCutter& cutter, LineBatch& batch);

}  // namespace orvane::capture
