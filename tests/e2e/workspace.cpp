#include "workspace.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core_scripts.h"
#include "process_table.h"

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
  fs::copy_file(ORVANE_SERVICE_EXE, workspace->executable(), ec);
  if (ec) {
    return Error{std::string("copy ") + ORVANE_SERVICE_EXE + ": " + ec.message()};
  }
  fs::permissions(workspace->executable(), fs::perms(0755), ec);
  if (auto installed = core::install_core_scripts(root); !installed) {
    return installed.error();
  }
  return workspace;
}

Workspace::~Workspace() {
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

std::vector<pid_t> Workspace::core_pids() const { return read_pids(root_ / "core_pids"); }

std::vector<pid_t> Workspace::emitted_pids() const { return read_pids(root_ / "emitted"); }

}  // namespace orvane::e2e
