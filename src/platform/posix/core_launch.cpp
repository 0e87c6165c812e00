// The core as a POSIX process: posix_spawn with an explicit list of what the
// core inherits (descriptors, signals, environment); see create_core_process.
#include "platform/core_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core_creation.h"
#include "platform/os_error.h"

extern char** environ;

namespace orvane::platform {

namespace {

constexpr int CORE_PIPE_BYTES = 1024 * 1024;

// The service manager's own variable: it names the socket on which the service
// reports itself ready. A core that finds it would take itself for the
// service (a program written for systemd reports READY=1, or MAINPID=, which
// would make the manager watch and stop the core in the service's place), so
// it is removed, as systemd's own convention removes it once a service has
// notified.
constexpr std::string_view SERVICE_MANAGER_VARIABLE = "NOTIFY_SOCKET=";

// The name under which the cores' standard output goes to the journal: the
// record's lines carry the service's own, orvane-helper-service, and a core's
// output must never read as the record.
constexpr const char* CORE_OUTPUT_IDENTIFIER = "orvane-helper-service-core";

// Whether the service's standard output is the journal stream systemd gave
// it, which systemd names in JOURNAL_STREAM by device and inode.
bool stdout_is_journal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  if (stream == nullptr ||
      std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) != 2) {
    return false;
  }
  struct stat status {};
  return ::fstat(STDOUT_FILENO, &status) == 0 && status.st_dev == device &&
         status.st_ino == inode;
}

// Owns the posix_spawn file-actions list and attribute set of one launch,
// each destroyed only if its initialisation succeeded.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ready_) {
      posix_spawn_file_actions_destroy(&actions_);
    }
    if (attributes_ready_) {
      posix_spawnattr_destroy(&attributes_);
    }
  }

  // Every call returns 0 or the error number, as the posix_spawn calls do.
  int init() {
    if (int rc = posix_spawn_file_actions_init(&actions_); rc != 0) {
      return rc;
    }
    actions_ready_ = true;
    if (int rc = posix_spawnattr_init(&attributes_); rc != 0) {
      return rc;
    }
    attributes_ready_ = true;
    return 0;
  }

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
};

// The core's standard error is the pipe's writing end, and its standard output
// `stdout_stream` when it has one (otherwise the service's); every descriptor
// above the standard three is closed in the core, so nothing of the service
// (the listener, connections, an earlier core's pipe) leaks into it.
int add_descriptors(SpawnSetup& setup, int stderr_writer, int stdout_stream) {
  if (int rc = posix_spawn_file_actions_adddup2(setup.actions(), stderr_writer, STDERR_FILENO);
      rc != 0) {
    return rc;
  }
  if (stdout_stream >= 0) {
    if (int rc = posix_spawn_file_actions_adddup2(setup.actions(), stdout_stream, STDOUT_FILENO);
        rc != 0) {
      return rc;
    }
  }
  return posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
}

// Under the journal the service's standard output is the unit's stream, under
// the service's name: a core that inherited it could write lines that read as
// the record. Each core gets a stream of its own, under its own name, with
// the unit's defaults (information, a "<N>" prefix taken as the line's
// priority). Elsewhere the core shares the service's standard output, and
// nothing is opened: -1.
Result<OwnedHandle> core_stdout_stream() {
  if (!stdout_is_journal()) {
    return OwnedHandle(-1);
  }
  const int stream = sd_journal_stream_fd(CORE_OUTPUT_IDENTIFIER, LOG_INFO, 1);
  if (stream < 0) {
    return Error{"cannot open a journal stream for the core's standard output: " +
                 os_error_text(-stream)};
  }
  return OwnedHandle(stream);
}

// Every signal but SIGPIPE, the C library's own two included: sigfillset
// leaves out the two it reserves below SIGRTMIN (32 and 33), and posix_spawn
// then leaves them ignored in the core, where a program of another runtime
// may use them. The set is Linux's bit mask, bit N-1 for signal N.
sigset_t every_signal_but_sigpipe() {
  sigset_t set;
  sigfillset(&set);
  sigdelset(&set, SIGPIPE);
  constexpr std::size_t WORD_BITS = sizeof(unsigned long) * 8;
  unsigned long words[sizeof(sigset_t) / sizeof(unsigned long)];
  std::memcpy(words, &set, sizeof words);
  for (int reserved = 32; reserved < SIGRTMIN; ++reserved) {
    const auto bit = static_cast<std::size_t>(reserved - 1);
    words[bit / WORD_BITS] |= 1UL << (bit % WORD_BITS);
  }
  std::memcpy(&set, words, sizeof words);
  return set;
}

// The service blocks its control signals and may have inherited ignored ones
// (a shell's background job ignores SIGINT and SIGQUIT); the core starts with
// an empty mask and every signal at its default action, except SIGPIPE.
//
// SIGPIPE stays ignored, as systemd starts every service (IgnoreSIGPIPE=yes):
// the reading end of the core's standard error belongs to the service, and a
// core that writes there after the service has ended (a stop, an upgrade, a
// crash) must get EPIPE from the write, as it gets a broken-pipe error on
// Windows, instead of being killed by its next line. An ignored action is the
// only one besides the default that survives execve, and posix_spawn cannot
// ignore a signal in the child alone, so the service ignores SIGPIPE itself
// (it must anyway: a client that goes away mid-reply) and leaves it out of
// the set reset to default.
int add_signals(SpawnSetup& setup) {
  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    return errno;
  }
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults = every_signal_but_sigpipe();
  if (int rc = posix_spawnattr_setsigmask(setup.attributes(), &empty_mask); rc != 0) {
    return rc;
  }
  if (int rc = posix_spawnattr_setsigdefault(setup.attributes(), &defaults); rc != 0) {
    return rc;
  }
  // No other flag: the core stays in the service's process group and session
  // and gets the scheduling the service's threads give what they create.
  return posix_spawnattr_setflags(setup.attributes(),
                                  POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// The service's environment without the service manager's variable. The
// pointers are the service's own: nothing changes its environment.
std::vector<char*> core_environment() {
  std::vector<char*> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!std::string_view(*variable).starts_with(SERVICE_MANAGER_VARIABLE)) {
      variables.push_back(*variable);
    }
  }
  variables.push_back(nullptr);
  return variables;
}

}  // namespace

bool is_path_separator(char c) { return c == '/'; }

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

Result<LaunchedCore> create_core_process(const CoreLaunch& launch) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return Error{last_os_error_text()};
  }
  OwnedHandle reader(pipe_fds[0]);
  OwnedHandle writer(pipe_fds[1]);
  // Room for bursts: a core that writes faster than its lines are stored
  // (a buffered logger's 64 KiB at a time) goes on without waiting for each
  // of the reader's reads. The kernel takes the pages only as they fill; a
  // pipe that cannot grow keeps its default size, which works too.
  (void)::fcntl(pipe_fds[0], F_SETPIPE_SZ, CORE_PIPE_BYTES);
  // Held by the core alone once it runs: the service's copy closes on return.
  Result<OwnedHandle> stdout_stream = core_stdout_stream();
  if (!stdout_stream) {
    return stdout_stream.error();
  }

  SpawnSetup setup;
  int rc = setup.init();
  if (rc == 0) {
    rc = add_descriptors(setup, pipe_fds[1], static_cast<int>(stdout_stream->get()));
  }
  if (rc == 0) {
    rc = add_signals(setup);
  }
  if (rc != 0) {
    return Error{os_error_text(rc)};
  }

  // posix_spawn runs the path as given: a relative name is the file in the
  // current directory, never one found through PATH.
  std::string executable(launch.executable);
  std::string program_text(launch.program);
  std::string arg_text(launch.arg);
  char* argv[] = {program_text.data(), arg_text.data(), nullptr};
  std::vector<char*> environment = core_environment();
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attributes(), argv,
                     environment.data());
  if (rc != 0) {
    return Error{os_error_text(rc)};
  }
  // Only the core holds the writing end now, so the stream ends with it.
  writer = {};
  return LaunchedCore{CoreProcess(new NativeProcess{pid}), PipeReadEnd(std::move(reader))};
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
