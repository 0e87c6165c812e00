// Which service the end-to-end tests drive. By default the Linux executable,
// spawned as a service manager would. With ORVANE_E2E_TARGET=wine, the Windows
// executable registered with Wine's Service Control Manager (scripts/
// test-windows sets this up): ORVANE_E2E_SERVICE_EXE and ORVANE_E2E_TEST_CORE_EXE
// name the .exe files, and WINEPREFIX a prefix that is booted and kept alive by
// the caller for the whole run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "deadline.h"

namespace orvane::e2e {

bool on_wine();

// For the Wine target: the Windows service executable and the test core.
std::filesystem::path wine_service_exe();
std::filesystem::path wine_test_core_exe();

// The name Wine gives a Linux path: drive Z: is the file system root.
std::string windows_path(const std::filesystem::path& path);

// Runs `wine ARGS...` with its output discarded; its exit status, or an error
// if it could not run or outlived the deadline (then it is killed).
Result<int> run_wine(const std::vector<std::string>& args, Deadline deadline);

// An operating-system error as the service renders it on this target:
// "<system message> (os error N)". The Wine texts are Wine's own messages.
std::string os_error_text(int linux_errno_or_windows_code);

// Skips the current test on the Wine target, giving why.
#define ORVANE_SKIP_ON_WINE(reason)                 \
  do {                                              \
    if (::orvane::e2e::on_wine()) {                 \
      GTEST_SKIP() << "not on Windows: " << reason; \
    }                                               \
  } while (false)

}  // namespace orvane::e2e
