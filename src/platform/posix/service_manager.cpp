// The Linux stand-in for the Service Control Manager. A process counts as
// started by a service manager when NOTIFY_SOCKET is set; the status report is
// one sd_notify message; signals become controls: SIGTERM and SIGINT are Stop,
// SIGHUP a parameter change. They are blocked in every thread (the mask is set
// before any thread exists) and taken with sigwait on the dispatching thread,
// which runs the control handler as the Windows dispatcher does.
#include "platform/service_manager.h"

#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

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
  ControlHandler handler = nullptr;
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

std::uint32_t control_for_signal(int signal_number) {
  return signal_number == SIGHUP ? SERVICE_CONTROL_PARAMCHANGE_CODE : SERVICE_CONTROL_STOP_CODE;
}

}  // namespace

Result<void> dispatch_service(std::string_view service_name, ServiceEntry entry) {
  if (service_name.find('\0') != std::string_view::npos) {
    return Error{"invalid argument: service name contains a NUL character"};
  }
  const char* notify_socket = std::getenv("NOTIFY_SOCKET");
  if (notify_socket == nullptr || *notify_socket == '\0') {
    return Error{"service dispatch failed with os error " + std::to_string(ENOTCONN) +
                 " (category: system): the process must be started by a service manager "
                 "(NOTIFY_SOCKET is not set)"};
  }

  // Controls stay pending until the handler is registered; SIGPIPE must never
  // end the process when a client goes away mid-reply.
  sigset_t signals = control_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  try {
    std::thread([entry] { entry({}); }).detach();
  } catch (const std::system_error& e) {
    return Error{"service dispatch failed: " + os_error_text(e.code().value())};
  }

  ControlHandler handler = nullptr;
  {
    std::unique_lock guard(dispatcher().lock);
    dispatcher().registered.wait(guard, [] { return dispatcher().handler != nullptr; });
    handler = dispatcher().handler;
  }
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) {
      continue;
    }
    handler(control_for_signal(signal_number), 0, nullptr, nullptr);
  }
}

Result<ServiceStatusHandle> register_control_handler(std::string_view service_name,
                                                     ControlHandler handler) {
  if (service_name.find('\0') != std::string_view::npos) {
    return Error{"invalid argument: service name contains a NUL character"};
  }
  {
    std::lock_guard guard(dispatcher().lock);
    dispatcher().handler = handler;
  }
  dispatcher().registered.notify_all();
  return ServiceStatusHandle{1};
}

Result<void> report_service_status(ServiceStatusHandle, const ServiceStatus& status) {
  if (status.current_state != SERVICE_RUNNING_STATE) {
    return {};  // the notification protocol has no word for the other states we never report
  }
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

void exit_process(int status) {
  std::fflush(stdout);
  ::_exit(status);
}

}  // namespace orvane::platform
