#include "cores/windows_cores.h"

#include <fstream>
#include <string_view>
#include <system_error>

#include "cores/core_scripts.h"

namespace orvane::e2e::core {
namespace {

namespace fs = std::filesystem;

// Relative to the workspace root.
constexpr std::string_view PROGRAM_COPIES[] = {
    "svc/sleeper.sh",           "svc/print_args.sh",  "svc/emit.sh",        "svc/emit_and_wait.sh",
    "svc/stdout_and_stderr.sh", "svc/long_line.sh",   "svc/count_lines.sh", "svc/exit_now.sh",
    "svc/sub/deep/sleeper.sh",  "outside/sleeper.sh", "svc2/sleeper.sh",    "svc/flood.sh",
    "svc/keeps_logging.sh",
};

}  // namespace

Result<void> install_windows_cores(const fs::path& root, const fs::path& test_core_exe) {
  std::error_code ec;
  for (std::string_view relative : PROGRAM_COPIES) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path(), ec);
    fs::copy_file(test_core_exe, path, ec);
    if (ec) {
      return Error{"copy " + test_core_exe.string() + " to " + path.string() + ": " + ec.message()};
    }
  }
  // Not a program: CreateProcessW refuses it.
  std::ofstream(root / "svc" / NOT_EXECUTABLE) << "exit 0\n";
  // The cores look for this file upwards from their own directory to find the
  // workspace, and record their process ids in it.
  std::ofstream(root / "core_pids");
  return install_core_links(root);
}

}  // namespace orvane::e2e::core
