#include "service/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "clients/raw_connection.h"
#include "cores/core_scripts.h"
#include "service/process_table.h"
#include "service/target.h"

extern char** environ;

namespace orvane::e2e {
namespace {

namespace fs = std::filesystem;

std::atomic<int> next_instance{1};

constexpr std::string_view SERVICE_NAME = "OrvaneHelperService";

// Runs `wine sc ARGS...` until it succeeds or the deadline passes: Wine's
// service manager may not yet know a service it has just created, or still
// hold one it is deleting.
Result<void> sc_until_success(const std::vector<std::string>& args, Deadline deadline) {
  std::vector<std::string> command = {"sc"};
  command.insert(command.end(), args.begin(), args.end());
  std::string last = "not run";
  while (true) {
    auto status = run_wine(command, deadline);
    if (status && *status == 0) {
      return {};
    }
    last = status ? "exit status " + std::to_string(*status) : status.error().text;
    if (deadline.passed()) {
      return Error{"wine sc " + args.front() + " failed: " + last};
    }
    std::this_thread::sleep_for(Millis{200});
  }
}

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
    return std::string("killed by signal ") + ::sigabbrev_np(WTERMSIG(raw)) + " (" +
           ::strsignal(WTERMSIG(raw)) + ")" + (WCOREDUMP(raw) ? ", core dumped" : "");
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
  service->service_dir_ = workspace.service_dir();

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
  if (on_wine()) {
    // From a console, as a user would start it by hand.
    argv.insert(argv.begin(), "wine");
    service->workspace_text_ = windows_path(root);
    service->executable_text_ = windows_path(workspace.executable());
  }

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
  // ignores by itself, but for the signals asked for: an ignored action is
  // passed on by being the test's own for the moment of the spawn.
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
  std::vector<std::pair<int, struct sigaction>> saved_actions;
  for (int number : options.ignored_signals) {
    sigdelset(&signals, number);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(number, &ignore, &previous);
    saved_actions.emplace_back(number, previous);
  }
  posix_spawnattr_setsigdefault(&attributes, &signals);
  const mode_t own_umask = options.umask ? ::umask(*options.umask) : 0;

  auto argv_pointers = pointers(argv);
  auto env_pointers = pointers(env);
  int rc = ::posix_spawnp(&service->pid_, argv[0].c_str(), &actions, &attributes,
                          argv_pointers.data(), env_pointers.data());
  if (options.umask) {
    ::umask(own_umask);
  }
  for (const auto& [number, action] : saved_actions) {
    ::sigaction(number, &action, nullptr);
  }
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
  if (on_wine()) {
    return start_under_scm(workspace, std::move(options));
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

Result<std::unique_ptr<ServiceProcess>> ServiceProcess::start_under_scm(const Workspace& workspace,
                                                                        ServiceOptions options) {
  std::unique_ptr<ServiceProcess> service(new ServiceProcess());
  service->under_scm_ = true;
  service->workspace_text_ = windows_path(workspace.root());
  service->executable_text_ = windows_path(workspace.executable());
  // The inner quotes keep a path with spaces whole in the command line.
  if (auto created = sc_until_success({"create", std::string(SERVICE_NAME),
                                       "binPath=", "\"" + service->executable_text_ + "\""},
                                      Deadline::in(SCM_TIMEOUT));
      !created) {
    return created.error();
  }
  std::vector<std::string> start = {"start", std::string(SERVICE_NAME)};
  start.insert(start.end(), options.args.begin(), options.args.end());
  if (auto started = sc_until_success(start, Deadline::in(SCM_TIMEOUT)); !started) {
    return started.error();
  }
  if (auto listening = service->wait_listening(Deadline::in(SCM_TIMEOUT)); !listening) {
    return listening.error();
  }
  return service;
}

std::vector<pid_t> ServiceProcess::wine_processes(bool service) const {
  return processes_where([&](std::string_view line) {
    if (line.starts_with(executable_text_)) {
      return service;
    }
    // A Wine process shows its Windows command line once it runs; while it
    // starts, it may show Wine's loader with other arguments.
    return !service && line.starts_with(workspace_text_);
  });
}

pid_t ServiceProcess::pid() const {
  if (under_scm_) {
    auto found = wine_processes(true);
    return found.empty() ? -1 : found.front();
  }
  return pid_;
}

ServiceProcess::~ServiceProcess() {
  if (under_scm_) {
    (void)run_wine({"sc", "stop", std::string(SERVICE_NAME)}, Deadline::in(SCM_TIMEOUT));
    wait_until(Deadline::in(EXIT_TIMEOUT), [&] { return !running(); });
    (void)run_wine({"sc", "delete", std::string(SERVICE_NAME)}, Deadline::in(SCM_TIMEOUT));
    for (pid_t pid : wine_processes(true)) {
      ::kill(pid, SIGKILL);
    }
    return;
  }
  if (pid_ <= 0) {
    return;
  }
  if (auto ended = unexpected_end()) {
    std::fprintf(stderr, "[ SERVICE  ] %s\n", ended->c_str());
    keep_core_dump();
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

Result<void> ServiceProcess::wait_notification(std::string_view line, Deadline deadline) {
  if (!notify_) {
    return Error{"no notify socket was given to the service"};
  }
  while (true) {
    std::optional<std::string> datagram = notify_->receive(deadline.remaining_ms());
    if (datagram && has_line(*datagram, line)) {
      return {};
    }
    if (!datagram && deadline.passed()) {
      break;
    }
  }
  return Error{"no " + std::string(line) + " from the service in time"};
}

Result<void> ServiceProcess::wait_listening(Deadline deadline) {
  if (under_scm_) {
    if (!wait_until(deadline, [] { return port_accepts_connections(); })) {
      return Error{"127.0.0.1:47890 does not accept connections after sc start"};
    }
    return {};
  }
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
  if (under_scm_) {
    return !wine_processes(true).empty();
  }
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
  end_awaited_ = true;
  if (!exit_) {
    return Error{"the service manager's service has no exit status here"};
  }
  return *exit_;
}

std::optional<std::string> ServiceProcess::unexpected_end() {
  if (under_scm_ || end_awaited_ || running() || !exit_) {
    return std::nullopt;
  }
  // The last words are what explains an end: an abort's message, a sanitizer's
  // report, the service's own "Error: " line.
  constexpr std::size_t LAST_WORDS = 2000;
  std::string words = stderr_text();
  if (words.size() > LAST_WORDS) {
    words = "..." + words.substr(words.size() - LAST_WORDS);
  }
  // The service stops with status 0, silently, on SIGTERM or SIGINT: from a
  // test that did not send one, that is another process's signal (pids are
  // shared across network namespaces, so a broad kill elsewhere reaches it).
  const std::string cause = exit_->exited() && exit_->code() == 0 && !stop_sent_
                                ? " (a stop by SIGTERM or SIGINT, which this test did not send)"
                                : "";
  return "the service (pid " + std::to_string(pid_) + ") ended unexpectedly: " + exit_->describe() +
         cause + "; its standard error " +
         (words.empty() ? std::string("is empty") : "ends: " + words);
}

void ServiceProcess::keep_core_dump() const {
  const char* keep = std::getenv(KEEP_CORE_DUMPS_ENV);
  if (keep == nullptr || *keep == '\0' || !exit_ || !WIFSIGNALED(exit_->raw)) {
    return;
  }
  std::error_code ec;
  const fs::path into = fs::path(keep) / ("service-" + std::to_string(pid_));
  fs::create_directories(into, ec);
  for (auto it = fs::directory_iterator(service_dir_, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("core") || name == "orvane-helper-service") {
      std::error_code copy_ec;
      fs::copy_file(it->path(), into / name, fs::copy_options::overwrite_existing, copy_ec);
    }
  }
  fs::copy_file(stderr_path_, into / "stderr", fs::copy_options::overwrite_existing, ec);
  std::fprintf(stderr, "[ SERVICE  ] its core dump (if any) and executable are kept in %s\n",
               into.c_str());
}

void ServiceProcess::send_signal(int signal_number) {
  stop_sent_ = stop_sent_ || signal_number == SIGTERM || signal_number == SIGINT;
  const pid_t target = pid();
  if (target > 0) {  // never -1: that would signal every process we may signal
    ::kill(target, signal_number);
  }
}

Result<void> ServiceProcess::start_again_under_scm() {
  if (!under_scm_) {
    return Error{"the service is not under a service manager here"};
  }
  // The manager may still count the service as running for a moment after
  // its process ended: sc start fails until it has noticed.
  if (auto started =
          sc_until_success({"start", std::string(SERVICE_NAME)}, Deadline::in(SCM_TIMEOUT));
      !started) {
    return started.error();
  }
  return wait_listening(Deadline::in(SCM_TIMEOUT));
}

Result<void> ServiceProcess::stop_under_scm() {
  if (!under_scm_) {
    return Error{"the service is not under a service manager here"};
  }
  if (auto stopped =
          sc_until_success({"stop", std::string(SERVICE_NAME)}, Deadline::in(SCM_TIMEOUT));
      !stopped) {
    return stopped.error();
  }
  if (!wait_until(Deadline::in(SCM_TIMEOUT), [&] { return !running(); })) {
    return Error{"the service still runs after sc stop"};
  }
  return {};
}

Result<ExitStatus> ServiceProcess::signal_and_wait(int signal_number, Deadline deadline) {
  send_signal(signal_number);
  return wait_exit(deadline);
}

std::vector<pid_t> ServiceProcess::running_cores() const {
  if (on_wine()) {
    return wine_processes(false);
  }
  return children_of(pid_);
}

// A Windows process leaves nothing to wait for once it has ended, so on Wine
// every child is a running one.
std::vector<pid_t> ServiceProcess::all_children() const {
  if (on_wine()) {
    return wine_processes(false);
  }
  return children_of(pid_, true);
}

}  // namespace orvane::e2e
