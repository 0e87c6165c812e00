// Reading what a launched test core writes to its standard error, for the
// tests that launch one.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/core_launch.h"

namespace orvane::platform {

// Everything the core writes to its standard error, up to the end of the stream.
inline std::string read_to_end(PipeReadEnd& pipe) {
  std::string text;
  char buffer[512];
  for (;;) {
    std::size_t filled = 0;
    PipeReadEnd::ReadStatus status = pipe.read_some(buffer, sizeof buffer, filled);
    if (status != PipeReadEnd::ReadStatus::Data) {
      EXPECT_EQ(status, PipeReadEnd::ReadStatus::End);
      return text;
    }
    text.append(buffer, filled);
  }
}

}  // namespace orvane::platform
