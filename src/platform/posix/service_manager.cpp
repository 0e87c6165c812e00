// The service manager on Linux: systemd's notification protocol and its
// signals. A process counts as started by a service manager when
// NOTIFY_SOCKET is set; readiness is READY=1 (with MAINPID), a stop asked for
// is STOPPING=1. SIGTERM and SIGINT ask for a stop; SIGHUP is ignored. The
// three are blocked in every thread (the mask is set before any thread
// exists) and taken with sigwait on the dispatching thread, which runs the
// stop routine itself.
#include "platform/service_manager.h"

#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os_error.h"

namespace orvane::platform {

namespace {

struct Dispatcher {
  std::mutex lock;
  std::condition_variable registered;
  StopRoutine on_stop = nullptr;
};

Dispatcher& dispatcher() {
  static Dispatcher* instance = new Dispatcher;
  return *instance;
}

sigset_t control_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

Result<void> check_service_name(std::string_view service_name) {
  if (service_name.find('\0') != std::string_view::npos) {
    return Error{"invalid argument: service name contains a NUL character"};
  }
  return {};
}

// The entry returns only when the service does not serve (it cannot run, or
// its readiness could not be told): the process then ends as a failure, so
// that the manager may start it again.
void run_entry(ServiceEntry entry) {
  entry({});
  exit_process(1);
}

}  // namespace

Result<void> run_under_service_manager(std::string_view service_name, ServiceEntry entry) {
  if (Result<void> checked = check_service_name(service_name); !checked) {
    return checked;
  }
  const char* notify_socket = std::getenv("NOTIFY_SOCKET");
  if (notify_socket == nullptr || *notify_socket == '\0') {
    return Error{"service dispatch failed with os error " + std::to_string(ENOTCONN) +
                 " (category: system): the process must be started by a service manager "
                 "(NOTIFY_SOCKET is not set)"};
  }

  // Stop requests stay pending until the stop routine is known; SIGPIPE must
  // never end the process when a client goes away mid-reply.
  sigset_t signals = control_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  try {
    std::thread(run_entry, entry).detach();
  } catch (const std::system_error& e) {
    return Error{"service dispatch failed: " + os_error_text(e.code().value())};
  }

  StopRoutine on_stop = nullptr;
  {
    std::unique_lock guard(dispatcher().lock);
    dispatcher().registered.wait(guard, [] { return dispatcher().on_stop != nullptr; });
    on_stop = dispatcher().on_stop;
  }
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0 || signal_number == SIGHUP) {
      continue;
    }
    on_stop();
  }
}

Result<void> accept_stop(std::string_view service_name, StopRoutine on_stop) {
  if (Result<void> checked = check_service_name(service_name); !checked) {
    return checked;
  }
  {
    std::lock_guard guard(dispatcher().lock);
    dispatcher().on_stop = on_stop;
  }
  dispatcher().registered.notify_all();
  return {};
}

Result<void> report_ready() {
  std::string message = "READY=1\nSTATUS=Serving the control API\nMAINPID=" +
                        std::to_string(static_cast<long>(::getpid()));
  int rc = sd_notify(0, message.c_str());
  if (rc < 0) {
    return Error{os_error_text(-rc)};
  }
  if (rc == 0) {
    return Error{"no service manager to notify"};
  }
  return {};
}

// Failed notifications are dropped: the process ends next either way. The
// status text replaces the one sent with READY=1, which systemctl status would
// otherwise go on showing for the inactive unit.
void report_stopped() {
  (void)sd_notify(
      0,
      "STOPPING=1\nSTATUS=Stopped at the service manager's request; a running core keeps running");
}

namespace {
// Set once the status text says why the service cannot run, which the end of
// the process then leaves in place.
std::atomic<bool> start_failure_reported{false};
}  // namespace

void report_start_failed(std::uint32_t reason) {
  (void)sd_notifyf(0, "STATUS=The service cannot run (reason %u)", static_cast<unsigned>(reason));
  start_failure_reported = true;
}

// An end with a failure status (the port could not be opened) replaces the
// status text too, which would otherwise still say the failed unit serves.
void exit_process(int status) {
  if (status != 0 && !start_failure_reported) {
    (void)sd_notifyf(0, "STATUS=Ended with status %d; the journal says why", status);
  }
  std::fflush(stdout);
  ::_exit(status);
}

}  // namespace orvane::platform
