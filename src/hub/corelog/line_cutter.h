// Cuts the core's standard error stream into log lines. Pure: the reader
// thread owns one LineCutter and feeds it what each read yields.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "hub/bounds.h"

namespace orvane::hub {

struct LineCutter {
  std::string line;  // the bytes of the line under construction
};

// Receives one finished line, without its line feed and the carriage return
// before it.
using LineSink = std::function<void(std::string line)>;

// Cuts what arrived into lines. Returns false when a line is not valid UTF-8:
// the stream must then be abandoned and nothing more stored from it.
bool cut_lines(LineCutter& cutter, std::string_view bytes, const LineSink& sink);

// The end of the stream: a final line without a line feed is stored as it
// stands, carriage return included. Returns false when it is not valid UTF-8.
bool finish_lines(LineCutter& cutter, const LineSink& sink);

}  // namespace orvane::hub
