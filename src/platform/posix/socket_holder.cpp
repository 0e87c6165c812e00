#include "platform/posix/socket_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using OpenDir = std::unique_ptr<DIR, DirCloser>;

std::optional<std::uint64_t> parse_pid(std::string_view name) {
  std::uint64_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc{} || end != name.data() + name.size() || name.empty()) {
    return std::nullopt;
  }
  return pid;
}

// A directory below `parent`, read by its entries; nothing if it cannot be
// opened (a process that has ended, a /proc that is not there).
OpenDir open_dir_at(int parent, const char* path) {
  int fd = ::openat(parent, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
  }
  return OpenDir(dir);
}

// The pid the system handed out last (the last field of /proc/loadavg, for
// this pid namespace), or nothing.
std::optional<std::uint64_t> last_pid() {
  int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  char text[128];
  ssize_t length = ::read(fd, text, sizeof text);
  ::close(fd);
  if (length <= 0) {
    return std::nullopt;
  }
  std::string_view line(text, static_cast<std::size_t>(length));
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
    line.remove_suffix(1);
  }
  auto space = line.rfind(' ');
  return space == std::string_view::npos ? std::nullopt : parse_pid(line.substr(space + 1));
}

// Every process /proc lists by `deadline`, newest first: a client is usually
// a program started moments ago. Ids count down from the last one handed
// out, then on down from the top once they have wrapped around.
std::vector<std::uint64_t> list_processes(DIR* proc,
                                          std::chrono::steady_clock::time_point deadline) {
  std::vector<std::uint64_t> pids;
  while (const dirent* entry = ::readdir(proc)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    if (auto pid = parse_pid(entry->d_name)) {
      pids.push_back(*pid);
    }
  }
  const std::uint64_t last = last_pid().value_or(UINT64_MAX);
  std::sort(pids.begin(), pids.end(), [last](std::uint64_t a, std::uint64_t b) {
    bool a_since_wrap = a <= last, b_since_wrap = b <= last;
    return a_since_wrap != b_since_wrap ? a_since_wrap : a > b;
  });
  return pids;
}

enum class Search { Found, NotHere, OutOfTime };

Search search_descriptors(int proc, std::uint64_t pid, std::string_view wanted,
                          std::chrono::steady_clock::time_point deadline) {
  std::string path = std::to_string(pid) + "/fd";
  OpenDir descriptors = open_dir_at(proc, path.c_str());
  if (!descriptors) {
    return Search::NotHere;
  }
  char target[64];
  while (const dirent* entry = ::readdir(descriptors.get())) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Search::OutOfTime;
    }
    ssize_t length = ::readlinkat(::dirfd(descriptors.get()), entry->d_name, target, sizeof target);
    if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == wanted) {
      return Search::Found;
    }
  }
  return Search::NotHere;
}

// The processes found holding a requester's socket last. A client that asks
// again (a tool that starts and stops cores, a program that polls) is most
// often one of them, and then found with one process's descriptors read
// instead of a search of every process: an older client on a busy machine
// would otherwise cost the whole budget at each line.
class RecentHolders {
 public:
  std::array<std::uint64_t, 4> list() {
    std::lock_guard guard(lock_);
    return pids_;
  }
  void remember(std::uint64_t pid) {
    std::lock_guard guard(lock_);
    auto at = std::find(pids_.begin(), pids_.end(), pid);
    if (at == pids_.end()) {
      at = pids_.end() - 1;
    }
    std::rotate(pids_.begin(), at, at + 1);
    pids_.front() = pid;
  }

 private:
  std::mutex lock_;
  std::array<std::uint64_t, 4> pids_{};  // 0: none
};

RecentHolders& recent_holders() {
  static RecentHolders holders;
  return holders;
}

}  // namespace

std::optional<std::uint64_t> find_socket_holder(std::uint64_t inode,
                                                std::chrono::steady_clock::time_point deadline) {
  if (inode == 0) {
    return std::nullopt;
  }
  OpenDir proc = open_dir_at(AT_FDCWD, "/proc");
  if (!proc) {
    return std::nullopt;
  }
  // What /proc/<pid>/fd/<n> reads as for a socket.
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  const std::array<std::uint64_t, 4> recent = recent_holders().list();
  for (std::uint64_t pid : recent) {
    if (pid != 0 &&
        search_descriptors(::dirfd(proc.get()), pid, wanted, deadline) == Search::Found) {
      recent_holders().remember(pid);
      return pid;
    }
  }
  for (std::uint64_t pid : list_processes(proc.get(), deadline)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    if (std::find(recent.begin(), recent.end(), pid) != recent.end()) {
      continue;  // read above
    }
    switch (search_descriptors(::dirfd(proc.get()), pid, wanted, deadline)) {
      case Search::Found:
        recent_holders().remember(pid);
        return pid;
      case Search::OutOfTime:
        return std::nullopt;
      case Search::NotHere:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace orvane::platform
