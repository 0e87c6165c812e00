// The core as a Windows process: CreateProcessW with the quoted command line,
// standard error an anonymous pipe, and an explicit list of the handles the
// core inherits, so that nothing of the service (the listener, connections,
// the pipe of an earlier core) leaks into it.
#include "platform/core_launch.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core_creation.h"
#include "platform/os_error.h"
#include "platform/win32/command_line.h"
#include "platform/win32/core_program.h"
#include "platform/win32/native_process.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/verbatim_path.h"
#include "platform/win32/wide_text.h"

namespace orvane::platform {

namespace {

inline constexpr UINT CORE_TERMINATE_EXIT_CODE = 1;
// A core the service created ends within moments of TerminateProcess; the
// bound only keeps a termination that failed from holding the slot's lock for
// ever. The handles are released either way.
inline constexpr DWORD CORE_END_WAIT_MS = 10'000;

// Owns the attribute list of one launch.
class AttributeList {
 public:
  Result<void> init_with_handles(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      storage_.reset();
      return Error{last_os_error_text()};
    }
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return Error{last_os_error_text()};
    }
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }
  AttributeList() = default;
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (storage_) {
      ::DeleteProcThreadAttributeList(get());
    }
  }

 private:
  std::unique_ptr<char[]> storage_;
};

// An inheritable copy of one of the service's standard handles, or nothing when
// the service has none (as under the Service Control Manager). A copy leaves
// the service's own handle and its flags untouched.
OwnedHandle inheritable_copy(DWORD which) {
  HANDLE own = ::GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) {
    return OwnedHandle();
  }
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    // A handle that cannot be copied is one the core could not use either.
    return OwnedHandle();
  }
  return own_handle(copy);
}

}  // namespace

// Closing the handles does not end the process.
void ReleaseNativeProcess::operator()(NativeProcess* process) const { delete process; }

std::uint64_t core_process_id(const NativeProcess& process) {
  return GetProcessId(handle_of(process.process));
}

PipeReadEnd::ReadStatus PipeReadEnd::read_some(char* buffer, std::size_t size,
                                               std::size_t& filled) {
  filled = 0;
  DWORD read = 0;
  const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  // A read that succeeds with no bytes is a writer's write of no bytes (a
  // core's empty WriteFile, an unbuffered fputs of ""), not the end of the
  // stream: the pipe is still open, so it is read again. Only a broken pipe
  // ends the stream.
  do {
    if (!::ReadFile(handle_of(native_), buffer, wanted, &read, nullptr)) {
      // Every writer has closed its end: the core and whatever inherited it.
      return ::GetLastError() == ERROR_BROKEN_PIPE ? ReadStatus::End : ReadStatus::Failed;
    }
  } while (read == 0);
  filled = read;
  return ReadStatus::Data;
}

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

Result<LaunchedCore> create_core_process(const CoreLaunch& launch) {
  const std::string_view program = launch.program;
  // Either name can make CreateProcessW hand the file to the command
  // interpreter: the one that runs, and the one a link gives it.
  if (is_batch_file(program) || is_batch_file(launch.executable)) {
    return Error{
        "batch files are not run as cores: the command interpreter would read the "
        "argument as commands"};
  }
  Result<std::wstring> command_line = core_command_line(program, launch.arg);
  if (!command_line) {
    return command_line.error();
  }
  // The core finds its own file (GetModuleFileNameW) as named here; many
  // programs mishandle the \\?\ prefix of the validated path, so it is left
  // out whenever the shorter form names the same file.
  std::optional<std::wstring> application = to_wide(plain_path_if_same(launch.executable));
  if (!application) {
    return Error{"program path or argument is not valid UTF-8"};
  }

  // The writing end must be inheritable to be listed for the core; the reading
  // end stays the service's alone.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    return Error{last_os_error_text()};
  }
  OwnedHandle reader = own_handle(read_end);
  OwnedHandle writer = own_handle(write_end);
  if (!::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) {
    return Error{last_os_error_text()};
  }

  OwnedHandle input = inheritable_copy(STD_INPUT_HANDLE);
  OwnedHandle output = inheritable_copy(STD_OUTPUT_HANDLE);
  std::vector<HANDLE> inherited{handle_of(writer)};
  for (const OwnedHandle* handle : {&input, &output}) {
    if (handle->valid()) {
      inherited.push_back(handle_of(*handle));
    }
  }
  AttributeList attributes;
  if (Result<void> listed = attributes.init_with_handles(inherited); !listed) {
    return listed.error();
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handle_of(input);
  startup.StartupInfo.hStdOutput = handle_of(output);
  startup.StartupInfo.hStdError = handle_of(writer);
  startup.lpAttributeList = attributes.get();

  PROCESS_INFORMATION created{};
  // The application name is given, so CreateProcessW searches nowhere and
  // appends no extension: the file that was validated is the one that runs. A
  // relative name is the file in the current directory.
  const BOOL ok = ::CreateProcessW(application->c_str(), command_line->data(), nullptr, nullptr,
                                   TRUE, EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                   nullptr, nullptr, &startup.StartupInfo, &created);
  if (!ok) {
    return Error{last_os_error_text()};
  }
  CoreProcess core(
      new NativeProcess{own_handle(created.hProcess), own_handle(created.hThread)});
  // Only the core holds the writing end now, so the stream ends with it.
  writer = OwnedHandle();
  return LaunchedCore{std::move(core), PipeReadEnd(std::move(reader))};
}

void end_core(CoreProcess process) {
  if (!process || !process->process.valid()) {
    return;
  }
  HANDLE handle = handle_of(process->process);
  // A core that already exited makes TerminateProcess fail; that is ignored.
  ::TerminateProcess(handle, CORE_TERMINATE_EXIT_CODE);
  // The exit code is not read: nothing reports it, and whether the core ended
  // is the wait's to say. A core still running after the bound is left to
  // itself when its handles are released, as one the service never started.
  ::WaitForSingleObject(handle, CORE_END_WAIT_MS);
}

}  // namespace orvane::platform
