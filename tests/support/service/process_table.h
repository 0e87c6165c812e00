// What the tests learn about processes from /proc: whether a core still runs,
// and which processes the service has started. Reads only; thread-safe.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::e2e {

struct ProcessInfo {
  pid_t pid = 0;
  char state = '?';  // 'Z' for a zombie: ended, not yet waited for
  pid_t parent = 0;
  pid_t group = 0;
};

std::optional<ProcessInfo> read_process(pid_t pid);

// True while the process exists and has not ended (a zombie has ended).
bool process_running(pid_t pid);

// The direct children of `parent`; zombies only when asked for.
std::vector<pid_t> children_of(pid_t parent, bool include_zombies = false);

// The running processes whose command line (arguments joined by spaces) makes
// `matches` true. Wine processes are found this way: Wine starts a process
// apart from its Windows parent and writes its Windows command line there.
std::vector<pid_t> processes_where(const std::function<bool(std::string_view)>& matches);

}  // namespace orvane::e2e
