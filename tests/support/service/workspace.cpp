#include "service/workspace.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cores/core_scripts.h"
#include "cores/windows_cores.h"
#include "service/process_table.h"
#include "service/target.h"

namespace orvane::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<pid_t> read_pids(const fs::path& path) {
  std::vector<pid_t> pids;
  std::istringstream lines(read_text_file(path));
  long pid = 0;
  while (lines >> pid) {
    pids.push_back(static_cast<pid_t>(pid));
  }
  return pids;
}

}  // namespace

std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Result<std::unique_ptr<Workspace>> Workspace::create() {
  // Cores that outlive the service are handed to this process instead of init,
  // so that the clean-up can reap them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  std::string pattern = (fs::temp_directory_path() / "orvane-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Error{std::string("mkdtemp: ") + std::strerror(errno)};
  }
  std::error_code ec;
  fs::path root = fs::canonical(pattern, ec);
  if (ec) {
    return Error{"canonical(" + pattern + "): " + ec.message()};
  }
  std::unique_ptr<Workspace> workspace(new Workspace(root));

  fs::create_directories(workspace->service_dir(), ec);
  const fs::path service_exe = on_wine() ? wine_service_exe() : fs::path(ORVANE_SERVICE_EXE);
  fs::copy_file(service_exe, workspace->executable(), ec);
  if (ec) {
    return Error{"copy " + service_exe.string() + ": " + ec.message()};
  }
  fs::permissions(workspace->executable(), fs::perms(0755), ec);
  auto installed = on_wine() ? core::install_windows_cores(root, wine_test_core_exe())
                             : core::install_core_scripts(root);
  if (!installed) {
    return installed.error();
  }
  return workspace;
}

Workspace::~Workspace() {
  if (on_wine()) {
    // Wine's cores are nobody's children here; their command lines name the
    // workspace, which no other test's do.
    const std::string name = root_.filename().string();
    for (pid_t pid : processes_where(
             [&](std::string_view line) { return line.find(name) != std::string_view::npos; })) {
      ::kill(pid, SIGKILL);
    }
  }
  // Only processes that are this process's children are touched: a core that
  // outlived its service was handed to us, so a recycled pid is never killed.
  const pid_t self = ::getpid();
  for (pid_t pid : core_pids()) {
    auto info = read_process(pid);
    if (info && info->parent == self) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path Workspace::executable() const {
  return service_dir() / (on_wine() ? "orvane-helper-service.exe" : "orvane-helper-service");
}

std::string Workspace::service_dir_text() const {
  return on_wine() ? windows_path(service_dir()) : service_dir().string();
}

std::string Workspace::core_path(std::string_view relative) const {
  const bool absolute = relative.starts_with('/') || relative.starts_with('\\') ||
                        (relative.size() >= 2 && relative[1] == ':');
  if (!on_wine() || relative.empty() || absolute) {
    return std::string(relative);
  }
  return service_dir_text() + "\\" + std::string(relative);
}

std::vector<pid_t> Workspace::core_pids() const { return read_pids(root_ / "core_pids"); }

std::vector<pid_t> Workspace::emitted_pids() const { return read_pids(root_ / "emitted"); }

}  // namespace orvane::e2e
