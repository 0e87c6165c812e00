// Path validation refuses a path of another volume kind than the service's
// directory (a share, a pipe, a device) from its text: nothing is opened, as a
// recording of the opens and a pipe that no client may reach show, and the
// answer comes at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "supervision/core_path.h"
#include "platform/file_system.h"

namespace orvane::supervision {
namespace {

namespace fs = std::filesystem;

std::vector<std::string>& opened() {
  static std::vector<std::string> paths;
  return paths;
}

Result<std::string> recording_canonical_path(std::string_view path) {
  opened().emplace_back(path);
  return platform::canonical_path(path);
}

// A pipe server waiting for a client, which must never come.
class WaitingPipe {
 public:
  explicit WaitingPipe(const std::wstring& name) {
    pipe_ = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    overlapped_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!::ConnectNamedPipe(pipe_, &overlapped_) && ::GetLastError() == ERROR_PIPE_CONNECTED) {
      ::SetEvent(overlapped_.hEvent);
    }
  }
  ~WaitingPipe() {
    ::CloseHandle(pipe_);
    ::CloseHandle(overlapped_.hEvent);
  }
  bool valid() const { return pipe_ != INVALID_HANDLE_VALUE; }
  bool client_came() const { return ::WaitForSingleObject(overlapped_.hEvent, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_{};
};

TEST(CorePathVolume, OtherVolumeKindsAreRejectedUnopened) {
  const std::string pipe = "orvane-path-" + std::to_string(::GetCurrentProcessId());
  WaitingPipe server(L"\\\\.\\pipe\\" + fs::path(pipe).wstring());
  ASSERT_TRUE(server.valid());
  const std::string own = platform::own_executable_path().value();
  const std::string directory = fs::path(own).parent_path().string();
  const std::string cases[] = {
      R"(\\host\share\core.exe)",
      "//host/share/core.exe",
      R"(\/host\share\core.exe)",
      R"(\\?\UNC\host\share\core.exe)",
      R"(\\?\unc\host\share\core.exe)",
      R"(\??\UNC\host\share\core.exe)",
      R"(\\host@80\share\core.exe)",
      R"(\\host@SSL@443\DavWWWRoot\core.exe)",
      R"(\\127.0.0.1\c$\core.exe)",
      R"(\\.\pipe\)" + pipe,
      "//./pipe/" + pipe,
      R"(\\?\pipe\)" + pipe,
      R"(\??\pipe\)" + pipe,
      R"(\\.\NUL)",
      R"(\\.\C:\core.exe)",
      R"(\\?\GLOBALROOT\Device\HarddiskVolume1\core.exe)",
      R"(\\?\Volume{00000000-0000-0000-0000-000000000000}\core.exe)",
      directory + R"(\NUL)",
  };
  const CorePathServices recording{platform::own_executable_path, recording_canonical_path};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    opened().clear();
    const auto started = std::chrono::steady_clock::now();
    const CorePathOutcome outcome = validate_core_path(path, recording);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(outcome.state, CorePathOutcome::State::Rejected) << outcome.failure;
    EXPECT_EQ(opened(), std::vector<std::string>{own});  // the service's own path only
  }
  EXPECT_FALSE(server.client_came());

  // A path on the service's own volume is still opened and checked.
  opened().clear();
  const std::string beside = directory + R"(\)" + ORVANE_TEST_CORE_EXE;
  EXPECT_EQ(validate_core_path(beside, recording).state, CorePathOutcome::State::Accepted);
  EXPECT_EQ(opened(), (std::vector<std::string>{own, beside}));
}

}  // namespace
}  // namespace orvane::supervision
