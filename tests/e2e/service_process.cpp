#include "service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "core_scripts.h"
#include "process_table.h"
#include "raw_connection.h"

extern char** environ;

namespace orvane::e2e {
namespace {

namespace fs = std::filesystem;

std::atomic<int> next_instance{1};

// The test's environment, with PATH led by the decoy directory and
// NOTIFY_SOCKET as the options say.
std::vector<std::string> service_environment(const fs::path& root, NotifyMode mode,
                                             const std::string& notify_address) {
  std::vector<std::string> env;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with("PATH=")) {
      path = std::string(text.substr(5));
    } else if (!text.starts_with("NOTIFY_SOCKET=") && !text.starts_with("ORVANE_E2E_MARK=")) {
      env.emplace_back(text);
    }
  }
  env.push_back("PATH=" + (root / core::DECOY_DIR).string() + ":" + path);
  env.push_back("ORVANE_E2E_MARK=inherited-from-service");
  if (mode == NotifyMode::Empty) {
    env.push_back("NOTIFY_SOCKET=");
  } else if (mode != NotifyMode::Unset) {
    env.push_back("NOTIFY_SOCKET=" + notify_address);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) {
    out.push_back(text.data());
  }
  out.push_back(nullptr);
  return out;
}

bool has_line(const std::string& text, std::string_view wanted, std::string* value = nullptr) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(wanted)) {
      if (value != nullptr) {
        *value = line.substr(wanted.size());
      }
      return true;
    }
  }
  return false;
}

}  // namespace

bool ExitStatus::exited() const { return WIFEXITED(raw); }

int ExitStatus::code() const { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

std::string ExitStatus::describe() const {
  if (WIFEXITED(raw)) {
    return "exit status " + std::to_string(WEXITSTATUS(raw));
  }
  if (WIFSIGNALED(raw)) {
    return std::string("killed by signal ") + ::strsignal(WTERMSIG(raw));
  }
  return "wait status " + std::to_string(raw);
}

Result<std::unique_ptr<ServiceProcess>> ServiceProcess::spawn(const Workspace& workspace,
                                                              ServiceOptions options) {
  std::unique_ptr<ServiceProcess> service(new ServiceProcess());
  const fs::path& root = workspace.root();
  const std::string instance = std::to_string(next_instance++);
  service->stdout_path_ = root / ("service-" + instance + ".stdout");
  service->stderr_path_ = root / ("service-" + instance + ".stderr");

  if (options.notify == NotifyMode::PathSocket) {
    auto socket = NotifySocket::bind_path((root / ("notify-" + instance + ".sock")).string());
    if (!socket) {
      return socket.error();
    }
    service->notify_.emplace(std::move(*socket));
  } else if (options.notify == NotifyMode::AbstractSocket) {
    auto socket = NotifySocket::bind_abstract(root.filename().string() + "-notify-" + instance);
    if (!socket) {
      return socket.error();
    }
    service->notify_.emplace(std::move(*socket));
  }

  std::vector<std::string> env = service_environment(
      root, options.notify, service->notify_ ? service->notify_->address() : std::string());
  std::vector<std::string> argv = {workspace.executable().string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, service->stdout_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, service->stderr_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, workspace.service_dir().c_str());

  // A group of its own, so that the clean-up can end the service and all its
  // cores at once; default dispositions, so that what the service ignores it
  // ignores by itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) {
    sigaddset(&signals, number);
  }
  posix_spawnattr_setsigdefault(&attributes, &signals);

  auto argv_pointers = pointers(argv);
  auto env_pointers = pointers(env);
  int rc = ::posix_spawn(&service->pid_, argv[0].c_str(), &actions, &attributes,
                         argv_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    service->pid_ = -1;
    return Error{"posix_spawn " + argv[0] + ": " + std::strerror(rc)};
  }
  return service;
}

Result<std::unique_ptr<ServiceProcess>> ServiceProcess::start(const Workspace& workspace,
                                                              ServiceOptions options) {
  if (port_accepts_connections()) {
    return Error{"port 47890 is already served by another process"};
  }
  auto service = spawn(workspace, std::move(options));
  if (!service) {
    return service;
  }
  if (auto ready = (*service)->wait_ready(Deadline::in(READY_TIMEOUT)); !ready) {
    return ready.error();
  }
  if (auto listening = (*service)->wait_listening(Deadline::in(LISTEN_TIMEOUT)); !listening) {
    return listening.error();
  }
  return service;
}

ServiceProcess::~ServiceProcess() {
  if (pid_ <= 0) {
    return;
  }
  if (running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // The cores are in the service's group, and were handed to this process
  // when the service ended (see Workspace::create).
  ::kill(-pid_, SIGKILL);
  while (::waitpid(-pid_, nullptr, 0) > 0) {
  }
}

Result<void> ServiceProcess::wait_ready(Deadline deadline) {
  if (!notify_) {
    return Error{"no notify socket was given to the service"};
  }
  while (true) {
    if (auto datagram = notify_->receive(std::min(deadline.remaining_ms(), 50))) {
      std::string main_pid;
      if (has_line(*datagram, "MAINPID=", &main_pid) && main_pid != std::to_string(pid_)) {
        return Error{"MAINPID=" + main_pid + " is not the service's pid " + std::to_string(pid_)};
      }
      if (has_line(*datagram, "READY=1")) {
        return {};
      }
    }
    if (!running()) {
      return Error{"the service ended (" + exit_->describe() +
                   ") before READY=1; its stderr: " + stderr_text()};
    }
    if (deadline.passed()) {
      return Error{"no READY=1 from the service in time"};
    }
  }
}

Result<void> ServiceProcess::wait_listening(Deadline deadline) {
  wait_until(deadline, [&] { return port_accepts_connections() || !running(); });
  if (!running()) {
    return Error{"the service ended (" + exit_->describe() +
                 ") before listening; its stderr: " + stderr_text()};
  }
  if (!port_accepts_connections()) {
    return Error{"127.0.0.1:47890 does not accept connections after READY=1"};
  }
  return {};
}

bool ServiceProcess::running() {
  if (exit_) {
    return false;
  }
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    exit_ = ExitStatus{status};
    return false;
  }
  return true;
}

Result<ExitStatus> ServiceProcess::wait_exit(Deadline deadline) {
  if (!wait_until(deadline, [&] { return !running(); })) {
    return Error{"the service is still running"};
  }
  return *exit_;
}

void ServiceProcess::send_signal(int signal_number) const { ::kill(pid_, signal_number); }

Result<ExitStatus> ServiceProcess::signal_and_wait(int signal_number, Deadline deadline) {
  send_signal(signal_number);
  return wait_exit(deadline);
}

std::vector<pid_t> ServiceProcess::running_cores() const { return children_of(pid_); }

std::vector<pid_t> ServiceProcess::all_children() const { return children_of(pid_, true); }

}  // namespace orvane::e2e
