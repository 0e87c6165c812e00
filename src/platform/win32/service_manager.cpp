// The Service Control Manager's side of the service host: the dispatcher, the
// handler registration and the status report, through trampolines that turn
// the wide API's forms into the platform interface's.
#include "platform/service_manager.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <optional>

#include "platform/os_error.h"
#include "platform/win32/system_message.h"
#include "platform/win32/wide_text.h"

namespace orvane::platform {

namespace {

// The dispatcher calls the service's entry without a context; the one entry of
// this process is kept here from before the dispatch call.
std::atomic<ServiceEntry> service_entry{nullptr};

void WINAPI service_main_trampoline(DWORD argc, LPWSTR* argv) {
  std::vector<std::string> arguments;
  arguments.reserve(argc);
  for (DWORD i = 0; i < argc; ++i) {
    std::optional<std::string> argument = to_utf8(argv[i]);
    arguments.push_back(argument ? std::move(*argument) : std::string());
  }
  service_entry.load()(std::move(arguments));
}

// The registered context is the handler itself; the handler gets none.
DWORD WINAPI control_trampoline(DWORD control, DWORD event_type, LPVOID event_data,
                                LPVOID context) {
  auto handler = reinterpret_cast<ControlHandler>(context);
  return handler(control, event_type, event_data, nullptr);
}

Result<std::wstring> wide_service_name(std::string_view service_name) {
  std::optional<std::wstring> wide = to_wide(service_name);
  if (service_name.find('\0') != std::string_view::npos || !wide) {
    return Error{"invalid argument: service name contains a NUL character"};
  }
  return std::move(*wide);
}

}  // namespace

Result<void> dispatch_service(std::string_view service_name, ServiceEntry entry) {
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

Result<ServiceStatusHandle> register_control_handler(std::string_view service_name,
                                                     ControlHandler handler) {
  Result<std::wstring> name = wide_service_name(service_name);
  if (!name) {
    return name.error();
  }
  SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(name->c_str(), control_trampoline,
                                                                 reinterpret_cast<LPVOID>(handler));
  if (handle == nullptr) {
    return Error{last_os_error_text()};
  }
  return ServiceStatusHandle{reinterpret_cast<std::uintptr_t>(handle)};
}

Result<void> report_service_status(ServiceStatusHandle handle, const ServiceStatus& status) {
  SERVICE_STATUS record{};
  record.dwServiceType = status.service_type;
  record.dwCurrentState = status.current_state;
  record.dwControlsAccepted = status.controls_accepted;
  record.dwWin32ExitCode = status.win32_exit_code;
  record.dwServiceSpecificExitCode = status.service_specific_exit_code;
  record.dwCheckPoint = status.check_point;
  record.dwWaitHint = status.wait_hint;
  if (!::SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle.value), &record)) {
    return Error{last_os_error_text()};
  }
  return {};
}

void exit_process(int status) {
  std::fflush(stdout);
  ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace orvane::platform
