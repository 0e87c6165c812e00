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
#include <cstdio>
#include <cstdlib>
#include <string>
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

int drain_reads(const std::string& core, const std::string& arg) {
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
    if (n == 0 || (n < 0 && errno != EINTR)) {
      break;
    }
  }
  ::close(fds[0]);
  const int writer_status = reap(writer);
  const double took = seconds_since(began);
  if (writer_status != 0) {
    std::fprintf(stderr, "core status %d\n", writer_status);
    return 1;
  }
  std::printf("seconds=%.6f\n", took);
  return 0;
}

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
    return drain_reads(argv[2], argv[3]);
  }
  if (mode == "cycle" && argc == 4) {
    return cycle(argv[2], std::atoi(argv[3]));
  }
  std::fprintf(stderr, "usage: bare_os drain|drain-reads CORE ARG | bare_os cycle CORE N\n");
  return 2;
}
