// A /bin/sh script run as a core through launch_core, for the POSIX layer's
// tests: what it writes to its standard error is what it reports. Test thread
// only.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core_launch.h"

namespace orvane::platform {

// Everything read from the pipe until every writer has closed it.
inline std::string read_all(PipeReadEnd& pipe) {
  std::string text;
  char buffer[4096];
  std::size_t filled = 0;
  while (pipe.read_some(buffer, sizeof buffer, filled) == PipeReadEnd::ReadStatus::Data) {
    text.append(buffer, filled);
  }
  return text;
}

// What /bin/sh, launched as a core with the script's file as its argument,
// wrote to its standard error until it ended; the launch error's text if it
// could not be launched.
inline std::string run_script(std::string_view script) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("orvane-script-" + std::to_string(::getpid()));
  std::ofstream(file) << script;
  Result<LaunchedCore> core =
      launch_core({.executable = "/bin/sh", .program = "/bin/sh", .arg = file.string()});
  std::string text = core ? read_all(core->stderr_pipe) : core.error().text;
  if (core) {
    end_core(std::move(core->process));
  }
  std::filesystem::remove(file);
  return text;
}

}  // namespace orvane::platform
