// Sends one control code to a service through the Service Control Manager, as
// a Windows client would: service_control NAME CODE. Prints "accepted" and the
// state the service reported, or "refused N" with the system error code, and
// exits 0 either way; 2 when the service cannot be opened.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: service_control NAME CODE\n");
    return 2;
  }
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    std::printf("cannot open the service manager: %lu\n", GetLastError());
    return 2;
  }
  SC_HANDLE service = OpenServiceW(manager, argv[1], SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    std::printf("cannot open the service: %lu\n", GetLastError());
    CloseServiceHandle(manager);
    return 2;
  }
  const DWORD code = static_cast<DWORD>(wcstoul(argv[2], nullptr, 10));
  SERVICE_STATUS status{};
  if (ControlService(service, code, &status)) {
    std::printf("accepted state=%lu\n", status.dwCurrentState);
  } else {
    std::printf("refused %lu\n", GetLastError());
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}
