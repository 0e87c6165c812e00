// The service executable as a service manager would run it: spawned from the
// copy in a Workspace, with that directory as its current directory, its own
// process group, NOTIFY_SOCKET pointing at a NotifySocket, standard input from
// /dev/null and standard output and error in files. The destructor ends the
// service and every process of its group, also when the test has failed.
// Used from the test's thread only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "deadline.h"
#include "service/notify_socket.h"
#include "service/workspace.h"

namespace orvane::e2e {

enum class NotifyMode { PathSocket, AbstractSocket, Unset, Empty };

struct ServiceOptions {
  NotifyMode notify = NotifyMode::PathSocket;
  std::vector<std::string> args;  // after argv[0]
  // Signals the service starts with ignored, as a shell's background job
  // starts with SIGINT and SIGQUIT ignored; every other one at its default.
  std::vector<int> ignored_signals;
  // The service's file-creation mask; the test's own when unset.
  std::optional<mode_t> umask;
};

// How a process ended.
struct ExitStatus {
  int raw = 0;
  bool exited() const;
  int code() const;  // the exit status; -1 unless exited()
  // "exit status N" or "killed by signal NAME", with "(core dumped)" when so.
  std::string describe() const;
};

// The environment variable naming a directory where a service that ended by a
// signal leaves its core dump (if the kernel wrote one into the service's
// directory) and a copy of its executable, before the workspace is removed.
inline constexpr const char* KEEP_CORE_DUMPS_ENV = "ORVANE_E2E_KEEP_CORE_DUMPS";

inline constexpr Millis READY_TIMEOUT{10000};
inline constexpr Millis LISTEN_TIMEOUT{5000};
inline constexpr Millis EXIT_TIMEOUT{5000};
// Wine's service manager takes a second or two for each step.
inline constexpr Millis SCM_TIMEOUT{30000};

class ServiceProcess {
 public:
  // Spawns the service and returns at once.
  static Result<std::unique_ptr<ServiceProcess>> spawn(const Workspace& workspace,
                                                       ServiceOptions options = {});
  // Spawns it, waits for READY=1 and then for the port to accept connections.
  // On the Wine target: registers it with Wine's Service Control Manager,
  // starts it there (`options.args` become the service's arguments) and waits
  // for the port; `spawn` runs it from a console instead.
  static Result<std::unique_ptr<ServiceProcess>> start(const Workspace& workspace,
                                                       ServiceOptions options = {});

  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ~ServiceProcess();

  // Waits for a datagram with a READY=1 line (and MAINPID, if given, must be
  // the service's pid). An error if the service exits first.
  Result<void> wait_ready(Deadline deadline);
  // Waits for a later datagram with the line `line` (STOPPING=1 after a stop);
  // one sent before the service ended is still found after it.
  Result<void> wait_notification(std::string_view line, Deadline deadline);
  Result<void> wait_listening(Deadline deadline);

  Result<ExitStatus> wait_exit(Deadline deadline);
  Result<ExitStatus> signal_and_wait(int signal_number, Deadline deadline);
  // To the service's process: on the Wine target, the Wine process that runs
  // the service's executable.
  void send_signal(int signal_number);
  // On the Wine target: starts the registered service again with sc start, as
  // a service manager's restart after a failure does, and waits for the port.
  Result<void> start_again_under_scm();
  // On the Wine target: stops the service with sc stop and waits for its
  // process to end.
  Result<void> stop_under_scm();
  bool running();

  pid_t pid() const;
  std::string stdout_text() const { return read_text_file(stdout_path_); }
  std::string stderr_text() const { return read_text_file(stderr_path_); }

  // How the service ended, when it ended without being asked (no wait_exit()
  // or signal_and_wait() saw it): its exit status or signal and the last words
  // on its standard error. nullopt while it runs, or when the end was awaited.
  // The destructor prints this to standard error as well, so that a service
  // that vanishes under any test leaves evidence.
  std::optional<std::string> unexpected_end();

  // Children of the service that have not ended: its running cores.
  std::vector<pid_t> running_cores() const;
  // Every child, ended-but-not-waited-for ones included.
  std::vector<pid_t> all_children() const;

 private:
  ServiceProcess() = default;

  static Result<std::unique_ptr<ServiceProcess>> start_under_scm(const Workspace& workspace,
                                                                 ServiceOptions options);
  // The Wine processes of this service's workspace: the service itself, or the
  // others (its cores).
  std::vector<pid_t> wine_processes(bool service) const;

  // Keeps the core dump of a service that a signal ended (KEEP_CORE_DUMPS_ENV).
  void keep_core_dump() const;

  pid_t pid_ = -1;
  bool under_scm_ = false;
  bool end_awaited_ = false;  // wait_exit() saw the end
  bool stop_sent_ = false;    // this test sent SIGTERM or SIGINT
  std::filesystem::path service_dir_;
  std::string workspace_text_;   // the workspace root as Wine names it
  std::string executable_text_;  // the executable as Wine names it
  std::optional<ExitStatus> exit_;
  std::optional<NotifySocket> notify_;
  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
};

}  // namespace orvane::e2e
