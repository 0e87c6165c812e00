// The message table in the service's executable, read the way Event Viewer
// reads it: the executable loaded as data, each event's text looked up by its
// number and the event's insertion string put in. An event without a text
// would show in Event Viewer as "the description cannot be found".
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "record/event_ids.h"

namespace orvane::platform {
namespace {

// The service's executable, ORVANE_SERVICE_EXE_FROM_TESTS from the folder of
// this test program.
std::wstring service_executable() {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring path(own, length);
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + ORVANE_SERVICE_EXE_FROM_TESTS;
}

struct DataModule {
  HMODULE handle = LoadLibraryExW(service_executable().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ~DataModule() {
    if (handle != nullptr) {
      FreeLibrary(handle);
    }
  }
};

// The text Event Viewer shows for event `id` with the insertion strings
// `line` and `field` (a line's first field, %2), or an error text when the
// table has none.
std::wstring event_text(HMODULE module, DWORD id, const wchar_t* line,
                        const wchar_t* field = L"\"C:\\x\"") {
  DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(line), reinterpret_cast<DWORD_PTR>(field)};
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
      module, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&text), 0,
      reinterpret_cast<va_list*>(arguments));
  if (length == 0) {
    return L"no text (system error " + std::to_wstring(GetLastError()) + L")";
  }
  std::wstring result(text, length);
  LocalFree(text);
  return result;
}

TEST(ServiceRecordMessages, EveryEventShowsTheRecordedLineAsItIs) {
  DataModule module;
  ASSERT_NE(module.handle, nullptr)
      << "cannot load the service's executable: system error " << GetLastError();
  // Percent signs and backslashes in the line (a Windows path) come through
  // untouched: an insertion string is not formatted again. The fields that
  // follow the line are for Details, not the General text.
  const wchar_t* line = L"Core started: \"C:\\Program Files\\x\\100%.exe\", argument of 3 bytes";
  for (std::uint32_t id : record::ALL_EVENT_IDS) {
    SCOPED_TRACE(id);
    EXPECT_EQ(event_text(module.handle, id, line), line);
  }
  EXPECT_NE(event_text(module.handle, 5, line), line) << "a number the record does not use";
}

}  // namespace
}  // namespace orvane::platform
