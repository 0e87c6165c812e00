// The operating system on its own, as the peer of the service in the core
// cases. Prints one line of key=value figures.
//   bare_os drain CORE ARG     spawns `cat > /dev/null` on a pipe and the core
//                              with its stderr on that pipe; seconds from
//                              before the first spawn until both are reaped
//   bare_os drain-reads CORE ARG
//                              the same core, its stderr read by this program
//                              as the service's reader reads it (8192 bytes a
//                              read, a 1 MiB pipe) with no line handling: the
//                              floor that read size sets
//   bare_os drain-lines CORE ARG
//                              the same reads, and the least work the
//                              capture's rules ask of each: lines cut at line
//                              feeds (a line spread over reads joined), each
//                              checked as UTF-8, the last 100 kept in a ring
//                              under a lock: the floor of the capture itself
//   bare_os cycle CORE N       N times: spawn the core with argument "idle",
//                              SIGKILL it and reap it; median and mean in µs,
//                              and the medians of the spawn and of the end
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point began) {
  return std::chrono::duration<double>(Clock::now() - began).count();
}

// Spawns `argv` with `fd` as its descriptor `target` (when fd >= 0) and
// /dev/null as its stdout when `quiet`. Returns the pid, or -1.
pid_t spawn(std::vector<std::string> args, int fd, int target, bool quiet) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, fd, target);
  }
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "cannot spawn %s\n", argv[0]);
    return -1;
  }
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

int drain(const std::string& core, const std::string& arg) {
  const Clock::time_point began = Clock::now();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return 1;
  }
  pid_t cat = spawn({"/bin/cat"}, fds[0], STDIN_FILENO, true);
  pid_t writer = spawn({core, arg}, fds[1], STDERR_FILENO, false);
  ::close(fds[0]);
  ::close(fds[1]);
  if (cat < 0 || writer < 0) {
    return 1;
  }
  int writer_status = reap(writer);
  int cat_status = reap(cat);
  const double took = seconds_since(began);
  if (writer_status != 0 || cat_status != 0) {
    std::fprintf(stderr, "core status %d, cat status %d\n", writer_status, cat_status);
    return 1;
  }
  std::printf("seconds=%.6f\n", took);
  return 0;
}

// The service's reader reads at most this much at a time from a pipe of this size.
constexpr std::size_t READ_BYTES = 8192;
constexpr int PIPE_BYTES = 1024 * 1024;

// Reads the core's stderr as the service's reader does, handing each read to
// `reader` (read(data, n), then finish() -> whether all was well).
template <class Reader>
int read_core_stream(const std::string& core, const std::string& arg, Reader& reader) {
  const Clock::time_point began = Clock::now();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return 1;
  }
  (void)::fcntl(fds[0], F_SETPIPE_SZ, PIPE_BYTES);
  pid_t writer = spawn({core, arg}, fds[1], STDERR_FILENO, false);
  ::close(fds[1]);
  if (writer < 0) {
    return 1;
  }
  std::vector<char> buffer(READ_BYTES);
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    reader.read(buffer.data(), static_cast<std::size_t>(n));
  }
  const bool well = reader.finish();
  ::close(fds[0]);
  const int writer_status = reap(writer);
  const double took = seconds_since(began);
  if (writer_status != 0 || !well) {
    std::fprintf(stderr, "core status %d\n", writer_status);
    return 1;
  }
  std::printf("seconds=%.6f\n", took);
  return 0;
}

struct Discard {
  void read(const char*, std::size_t) {}
  bool finish() { return true; }
};

// Well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool is_utf8(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Mostly ASCII: eight bytes at a time while it lasts.
    std::uint64_t word = 0;
    if (n - i >= 8 && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      low = c == 0xE0 ? 0xA0 : 0x80;
      high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      low = c == 0xF0 ? 0x90 : 0x80;
      high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (n - i <= more || p[i + 1] < low || p[i + 1] > high) {
      return false;
    }
    for (std::size_t k = 2; k <= more; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        return false;
      }
    }
    i += more + 1;
  }
  return true;
}

// The last 100 lines, as a reader that others read under a lock keeps them:
// one lock a read, and only the lines that will still be among the last 100
// once the read is stored are copied.
class Ring {
 public:
  static constexpr std::size_t LINES = 100;

  void keep(const std::vector<std::string_view>& lines) {
    const std::size_t skipped = lines.size() > LINES ? lines.size() - LINES : 0;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = skipped; i < lines.size(); ++i) {
      lines_[next_].assign(lines[i]);  // reuses the slot's bytes once grown
      next_ = (next_ + 1) % LINES;
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_ = std::vector<std::string>(LINES);
  std::size_t next_ = 0;
};

// The capture's rules and nothing more: lines cut at line feeds (a line
// spread over reads joined), each checked as UTF-8, stored a read at a time.
class LineFloor {
 public:
  void read(const char* at, std::size_t n) {
    lines_.clear();
    const char* end = at + n;
    while (const char* feed = static_cast<const char*>(std::memchr(at, '\n', end - at))) {
      if (partial_.empty()) {
        take({at, static_cast<std::size_t>(feed - at)});
      } else {
        partial_.append(at, feed);
        joined_.swap(partial_);
        partial_.clear();
        take(joined_);
      }
      at = feed + 1;
    }
    partial_.append(at, end);
    ring_.keep(lines_);
  }

  bool finish() {
    lines_.clear();
    if (!partial_.empty()) {
      take(partial_);
      ring_.keep(lines_);
    }
    if (malformed_ != 0) {
      std::fprintf(stderr, "%zu lines not UTF-8\n", malformed_);
    }
    return malformed_ == 0;
  }

 private:
  void take(std::string_view line) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    malformed_ += is_utf8(bytes, line.size()) ? 0 : 1;
    lines_.push_back(line);
  }

  std::string partial_;  // a line begun in an earlier read
  std::string joined_;   // that line, whole
  std::vector<std::string_view> lines_;
  Ring ring_;
  std::size_t malformed_ = 0;
};

int cycle(const std::string& core, int count) {
  std::vector<double> cycles, spawns, ends;
  for (int i = 0; i < count; ++i) {
    const Clock::time_point began = Clock::now();
    pid_t pid = spawn({core, "idle"}, -1, -1, false);
    if (pid < 0) {
      return 1;
    }
    const Clock::time_point spawned = Clock::now();
    ::kill(pid, SIGKILL);
    reap(pid);
    const Clock::time_point reaped = Clock::now();
    cycles.push_back(std::chrono::duration<double, std::micro>(reaped - began).count());
    spawns.push_back(std::chrono::duration<double, std::micro>(spawned - began).count());
    ends.push_back(std::chrono::duration<double, std::micro>(reaped - spawned).count());
  }
  orvane::bench::print_cycles(cycles, spawns, ends);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "drain" && argc == 4) {
    return drain(argv[2], argv[3]);
  }
  if (mode == "drain-reads" && argc == 4) {
    Discard reader;
    return read_core_stream(argv[2], argv[3], reader);
  }
  if (mode == "drain-lines" && argc == 4) {
    LineFloor reader;
    return read_core_stream(argv[2], argv[3], reader);
  }
  if (mode == "cycle" && argc == 4) {
    return cycle(argv[2], std::atoi(argv[3]));
  }
  std::fprintf(stderr, "usage: bare_os drain|drain-reads|drain-lines CORE ARG | bare_os cycle CORE N\n");
  return 2;
}
