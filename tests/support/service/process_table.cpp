#include "service/process_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::e2e {

std::optional<ProcessInfo> read_process(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!file || !std::getline(file, line)) {
    return std::nullopt;
  }
  // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses.
  auto close = line.rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream rest(line.substr(close + 1));
  ProcessInfo info;
  info.pid = pid;
  if (!(rest >> info.state >> info.parent >> info.group)) {
    return std::nullopt;
  }
  return info;
}

bool process_running(pid_t pid) {
  auto info = read_process(pid);
  return info && info->state != 'Z' && info->state != 'X';
}

std::vector<pid_t> children_of(pid_t parent, bool include_zombies) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    auto info = read_process(static_cast<pid_t>(std::atoi(name.c_str())));
    if (!info || info->parent != parent) {
      continue;
    }
    if (include_zombies || (info->state != 'Z' && info->state != 'X')) {
      children.push_back(info->pid);
    }
  }
  return children;
}

std::vector<pid_t> processes_where(const std::function<bool(std::string_view)>& matches) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
    // Read with read(2): the process may end while it is read.
    std::string line;
    const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
      line.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    for (char& c : line) {
      if (c == '\0') {
        c = ' ';
      }
    }
    if (matches(line) && process_running(pid)) {
      found.push_back(pid);
    }
  }
  return found;
}

}  // namespace orvane::e2e
