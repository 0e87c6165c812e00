// The service manager on Windows: the Service Control Manager's dispatcher,
// the control handler's registration and the status reports
// (SetServiceStatus), through trampolines that turn the wide API's forms into
// the platform interface's. The records and the handler's answers are
// service_control's.
#include "platform/service_manager.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <optional>

#include "platform/os_error.h"
#include "platform/win32/service_control.h"
#include "platform/win32/system_message.h"
#include "platform/win32/wide_text.h"

namespace orvane::platform {

namespace {

// The dispatcher calls the service's entry without a context; the one entry of
// this process is kept here from before the dispatch call.
std::atomic<ServiceEntry> service_entry{nullptr};

// Set once, when the handler is registered; the reports before it do nothing.
std::atomic<SERVICE_STATUS_HANDLE> status_handle{nullptr};

void WINAPI service_main_trampoline(DWORD argc, LPWSTR* argv) {
  std::vector<std::string> arguments;
  arguments.reserve(argc);
  for (DWORD i = 0; i < argc; ++i) {
    std::optional<std::string> argument = to_utf8(argv[i]);
    arguments.push_back(argument ? std::move(*argument) : std::string());
  }
  service_entry.load()(std::move(arguments));
}

Result<void> report(SERVICE_STATUS status);

// A failed report changes nothing the service could act on.
void report_from_handler(const SERVICE_STATUS& status) { (void)report(status); }

// The registered context is the service's stop routine.
DWORD WINAPI control_trampoline(DWORD control, DWORD, LPVOID, LPVOID context) {
  return handle_control(control, reinterpret_cast<StopRoutine>(context), report_from_handler);
}

Result<std::wstring> wide_service_name(std::string_view service_name) {
  std::optional<std::wstring> wide = to_wide(service_name);
  if (service_name.find('\0') != std::string_view::npos || !wide) {
    return Error{"invalid argument: service name contains a NUL character"};
  }
  return std::move(*wide);
}

Result<void> report(SERVICE_STATUS status) {
  SERVICE_STATUS_HANDLE handle = status_handle.load();
  if (handle == nullptr) {
    return Error{"no control handler is registered"};
  }
  if (!::SetServiceStatus(handle, &status)) {
    return Error{last_os_error_text()};
  }
  return {};
}

}  // namespace

Result<void> run_under_service_manager(std::string_view service_name, ServiceEntry entry) {
  Result<std::wstring> name = wide_service_name(service_name);
  if (!name) {
    return name.error();
  }
  service_entry.store(entry);
  SERVICE_TABLE_ENTRYW table[] = {
      {name->data(), service_main_trampoline},
      {nullptr, nullptr},
  };
  if (!::StartServiceCtrlDispatcherW(table)) {
    // Error 1063 when the process was not started by the Service Control Manager.
    const int code = static_cast<int>(::GetLastError());
    Result<std::string> message = system_message(code);
    return Error{"StartServiceCtrlDispatcherW failed: system error " + std::to_string(code) +
                 " (os error category): " + (message ? *message : message.error().text)};
  }
  return {};
}

Result<void> accept_stop(std::string_view service_name, StopRoutine on_stop) {
  Result<std::wstring> name = wide_service_name(service_name);
  if (!name) {
    return name.error();
  }
  SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(name->c_str(), control_trampoline,
                                                                 reinterpret_cast<LPVOID>(on_stop));
  if (handle == nullptr) {
    return Error{last_os_error_text()};
  }
  status_handle.store(handle);
  return {};
}

Result<void> report_ready() { return report(running_status()); }

// A failed report changes nothing the caller could act on: the process is
// about to end either way.
void report_stopped() { (void)report(stopped_status()); }

void report_start_failed(std::uint32_t reason) { (void)report(start_failed_status(reason)); }

void exit_process(int status) {
  std::fflush(stdout);
  ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace orvane::platform
