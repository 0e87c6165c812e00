// What both installers ask of the service manager beyond their own means,
// run from the package (it is never installed):
//
//   orvane-setup-helper recovery
//     gives the service manager the service's recovery through
//     ChangeServiceConfig2W: restart 5 s after each of the first three
//     failures, then no action (the manager repeats the last action of the
//     list once it is used up), counted afresh after a day without a failure.
//
// It says why on standard error when it fails (exit 1); a wrong command line
// exits 2.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iterator>

namespace {

constexpr const wchar_t* SERVICE = L"OrvaneHelperService";

// The service manager's handles, closed on every way out.
struct ServiceHandle {
  SC_HANDLE handle = nullptr;
  ~ServiceHandle() {
    if (handle != nullptr) {
      CloseServiceHandle(handle);
    }
  }
};

int fail(const wchar_t* what, DWORD error) {
  std::fwprintf(stderr, L"orvane-setup-helper: %ls (system error %lu)\n", what, error);
  return 1;
}

int set_recovery() {
  ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (manager.handle == nullptr) {
    return fail(L"cannot open the service manager", GetLastError());
  }
  // A restart action needs the right to start the service.
  ServiceHandle service{
      OpenServiceW(manager.handle, SERVICE, SERVICE_CHANGE_CONFIG | SERVICE_START)};
  if (service.handle == nullptr) {
    return fail(L"cannot open the service OrvaneHelperService", GetLastError());
  }
  SC_ACTION actions[] = {
      {SC_ACTION_RESTART, 5000},
      {SC_ACTION_RESTART, 5000},
      {SC_ACTION_RESTART, 5000},
      {SC_ACTION_NONE, 0},
  };
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 86400;  // seconds: a day
  failure.cActions = static_cast<DWORD>(std::size(actions));
  failure.lpsaActions = actions;
  if (!ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    return fail(L"the service manager refused the recovery", GetLastError());
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wcscmp(argv[1], L"recovery") == 0) {
    return set_recovery();
  }
  std::fwprintf(stderr, L"usage: orvane-setup-helper recovery\n");
  return 2;
}
