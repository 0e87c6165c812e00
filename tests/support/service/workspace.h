// A fresh temporary directory tree for one test, and the clean-up of every core
// that the test left behind. Layout:
//   <root>/svc/        copy of the service executable and the core scripts; the
//                      service's current directory
//   <root>/svc2/, <root>/outside/, <root>/decoy/   directories beside it
//   <root>/core_pids   one line per core started (written by the scripts)
//   <root>/emitted     one line per emit_and_wait.sh that has written its bytes
// Used from the test's thread only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvane::e2e {

class Workspace {
 public:
  static Result<std::unique_ptr<Workspace>> create();

  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  // Kills and reaps the cores that outlived their service, then removes root.
  ~Workspace();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path service_dir() const { return root_ / "svc"; }
  // On the Wine target, orvane-helper-service.exe.
  std::filesystem::path executable() const;

  // The service's directory as the service names it: on Wine, Z:\...
  std::string service_dir_text() const;
  // A core path relative to the service's directory, as a client sends it.
  // The Linux service runs in its directory, so the path stays relative; a
  // Windows service runs in the system directory, so the path is made absolute.
  // Empty and absolute paths stay as they are.
  std::string core_path(std::string_view relative) const;

  // Pids from core_pids and emitted, in the order the cores wrote them.
  std::vector<pid_t> core_pids() const;
  std::vector<pid_t> emitted_pids() const;

 private:
  explicit Workspace(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

// The whole content of a file, or an empty text if it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace orvane::e2e
