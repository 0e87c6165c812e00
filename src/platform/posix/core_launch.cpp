#include "platform/core_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"

extern char** environ;

namespace orvane::platform {

namespace {

constexpr int CORE_PIPE_BYTES = 1024 * 1024;

// Owns a posix_spawn file-actions list or attribute set for one launch.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void close_fd(std::intptr_t& fd) {
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    fd = -1;
  }
}

}  // namespace

void close_pipe_end(std::intptr_t native) { ::close(static_cast<int>(native)); }

// A process id needs no closing: the process is released by reaping it.
struct NativeProcess {
  pid_t pid;
};

void ReleaseNativeProcess::operator()(NativeProcess* process) const { delete process; }

std::uint64_t core_process_id(const NativeProcess& process) {
  return static_cast<std::uint64_t>(process.pid);
}

PipeReadEnd::ReadStatus PipeReadEnd::read_some(char* buffer, std::size_t size,
                                               std::size_t& filled) {
  filled = 0;
  for (;;) {
    ssize_t n = ::read(static_cast<int>(native_.get()), buffer, size);
    if (n > 0) {
      filled = static_cast<std::size_t>(n);
      return ReadStatus::Data;
    }
    if (n == 0) {
      return ReadStatus::End;
    }
    if (errno != EINTR) {
      return ReadStatus::Failed;
    }
  }
}

Result<LaunchedCore> launch_core(const CoreLaunch& launch) {
  const std::string_view program = launch.program;
  if (program.empty() || program.back() == '/') {
    return Error{"program path has no file name"};
  }
  if (program.find('\0') != std::string_view::npos ||
      launch.arg.find('\0') != std::string_view::npos ||
      launch.executable.find('\0') != std::string_view::npos) {
    return Error{"nul byte found in provided data"};
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return Error{last_os_error_text()};
  }
  std::intptr_t read_end = pipe_fds[0];
  std::intptr_t write_end = pipe_fds[1];
  // Room for bursts: a core that writes faster than its lines are stored
  // (a buffered logger's 64 KiB at a time) goes on without waiting for each
  // of the reader's reads. The kernel takes the pages only as they fill; a
  // pipe that cannot grow keeps its default size.
  (void)::fcntl(pipe_fds[0], F_SETPIPE_SZ, CORE_PIPE_BYTES);

  SpawnSetup setup;
  // The core's standard error is the pipe; every descriptor above the standard
  // three is closed in the child, so nothing of the service leaks into it.
  posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  // The service blocks its control signals and ignores SIGPIPE; the core starts
  // with the defaults instead.
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
    sigaddset(&defaults, signal_number);
  }
  posix_spawnattr_setsigmask(&setup.attributes, &empty_mask);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // posix_spawn runs the path as given: a relative name is the file in the
  // current directory, never one found through PATH.
  std::string executable(launch.executable);
  std::string program_text(program);
  std::string arg_text(launch.arg);
  char* argv[] = {program_text.data(), arg_text.data(), nullptr};
  pid_t pid = -1;
  int rc =
      ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv, environ);
  close_fd(write_end);
  if (rc != 0) {
    close_fd(read_end);
    return Error{os_error_text(rc)};
  }
  return LaunchedCore{CoreProcess(new NativeProcess{pid}), PipeReadEnd(read_end)};
}

void end_core(CoreProcess process) {
  if (!process || process->pid <= 0) {
    return;
  }
  const pid_t pid = process->pid;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace orvane::platform
