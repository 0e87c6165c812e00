#include "service/target.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace orvane::e2e {
namespace {

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

bool on_wine() {
  static const bool wine = environment_text("ORVANE_E2E_TARGET") == "wine";
  return wine;
}

std::filesystem::path wine_service_exe() { return environment_text("ORVANE_E2E_SERVICE_EXE"); }

std::filesystem::path wine_test_core_exe() { return environment_text("ORVANE_E2E_TEST_CORE_EXE"); }

std::string windows_path(const std::filesystem::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') {
      c = '\\';
    }
  }
  return text;
}

Result<int> run_wine(const std::vector<std::string>& args, Deadline deadline) {
  std::vector<std::string> argv = {"wine"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& arg : argv) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "wine", &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return Error{std::string("posix_spawnp wine: ") + std::strerror(rc)};
  }
  int status = 0;
  const bool ended = wait_until(deadline, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return Error{"wine " + (args.empty() ? std::string() : args.front()) + " did not end in time"};
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string os_error_text(int code) {
  // Keyed by the Linux errno; the Windows code that stands for the same fault
  // on the Wine target beside it.
  struct Text {
    const char* linux_text;
    int windows_code;
    const char* wine_text;
  };
  static const std::map<int, Text> TEXTS = {
      {2, {"No such file or directory", 2, "File not found."}},
      {20, {"Not a directory", 3, "Path not found."}},
      {13, {"Permission denied", 5, "Access denied."}},
  };
  auto found = TEXTS.find(code);
  if (found == TEXTS.end()) {
    return "(unknown os error " + std::to_string(code) + ")";
  }
  if (on_wine()) {
    return std::string(found->second.wine_text) + " (os error " +
           std::to_string(found->second.windows_code) + ")";
  }
  return std::string(found->second.linux_text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace orvane::e2e
