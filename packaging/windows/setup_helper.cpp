// What both installers ask of the system beyond their own means, run from
// the package (it is never installed):
//
//   orvane-setup-helper check-folder FOLDER
//     exits 0 when FOLDER may become the service's folder: it does not exist,
//     it is empty, or it holds an earlier installation of this service (the
//     service OrvaneHelperService is registered with FOLDER's
//     orvane-helper-service.exe as its program, and that file is there). Any
//     other folder is refused (exit 1): the installer takes over the owner and
//     permissions of the folder and of all it holds, and a program planted in
//     it beside the service (a DLL it would load) would run as LocalSystem.
//     Registering a service takes an administrator, so planting files cannot
//     make a folder pass.
//   orvane-setup-helper recovery
//     gives the service manager the service's recovery through
//     ChangeServiceConfig2W: restart 5 s after each of the first three
//     failures, then no action (the manager repeats the last action of the
//     list once it is used up), counted afresh after a day without a failure.
//
// Both say why on standard error when they fail (exit 1); a wrong command line
// exits 2.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* SERVICE = L"OrvaneHelperService";
constexpr const wchar_t* EXE = L"orvane-helper-service.exe";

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

// The folder as given, without the trailing backslashes Windows Installer's
// folder properties end with (a drive's root keeps its own).
std::wstring without_trailing_separators(std::wstring folder) {
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
    folder.pop_back();
  }
  return folder;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring full_path(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    return path;
  }
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  full.resize(written);
  return full;
}

// The program the registered service runs, unquoted; empty when there is no
// such service.
std::wstring registered_program() {
  ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (manager.handle == nullptr) {
    return {};
  }
  ServiceHandle service{OpenServiceW(manager.handle, SERVICE, SERVICE_QUERY_CONFIG)};
  if (service.handle == nullptr) {
    return {};
  }
  DWORD needed = 0;
  QueryServiceConfigW(service.handle, nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (needed == 0 || !QueryServiceConfigW(service.handle, config, needed, &needed) ||
      config->lpBinaryPathName == nullptr) {
    return {};
  }
  std::wstring program = config->lpBinaryPathName;
  // The installers register the bare path, quoted (the NSIS installer,
  // Windows Installer) or not (Wine's msi); nothing follows it.
  if (program.size() >= 2 && program.front() == L'"' && program.back() == L'"') {
    program = program.substr(1, program.size() - 2);
  }
  return program;
}

bool folder_is_empty(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  bool empty = true;
  do {
    const std::wstring name = found.cFileName;
    empty = name == L"." || name == L"..";
  } while (empty && FindNextFileW(search, &found));
  FindClose(search);
  return empty;
}

int check_folder(const std::wstring& given) {
  const std::wstring folder = without_trailing_separators(full_path(given));
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return 0;
    }
    return fail((L"cannot look at the folder " + folder).c_str(), error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    std::fwprintf(stderr, L"orvane-setup-helper: %ls is a file, not a folder\n", folder.c_str());
    return 1;
  }
  if (folder_is_empty(folder)) {
    return 0;
  }
  const std::wstring program = folder + L"\\" + EXE;
  const DWORD program_attributes = GetFileAttributesW(program.c_str());
  if (same_path(registered_program(), program) && program_attributes != INVALID_FILE_ATTRIBUTES &&
      (program_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return 0;
  }
  std::fwprintf(stderr,
                L"orvane-setup-helper: the folder %ls already holds files and no earlier "
                L"installation of the service; choose an empty or a new folder\n",
                folder.c_str());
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
  if (argc == 3 && std::wcscmp(argv[1], L"check-folder") == 0) {
    return check_folder(argv[2]);
  }
  if (argc == 2 && std::wcscmp(argv[1], L"recovery") == 0) {
    return set_recovery();
  }
  std::fwprintf(stderr, L"usage: orvane-setup-helper check-folder FOLDER | recovery\n");
  return 2;
}
