#include "platform/file_system.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/os_error.h"

namespace orvane::platform {

namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// Splits an absolute path into its names; empty names (from repeated or
// trailing separators) do not count.
template <class Visit>
void for_each_component(std::string_view path, Visit visit) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    if (end > start) {
      visit(path.substr(start, end - start));
    }
    start = end + 1;
  }
}

}  // namespace

// One tree holds every file: network file systems and devices are mounted in
// it, and only the canonical form tells where a path leads.
bool may_lie_within(std::string_view, std::string_view) { return true; }

Result<std::string> own_executable_path() { return canonical_path("/proc/self/exe"); }

Result<std::string> canonical_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return Error{"file name contained an unexpected NUL byte"};
  }
  std::string terminated(path);
  std::unique_ptr<char, FreeDeleter> resolved(realpath(terminated.c_str(), nullptr));
  if (!resolved) {
    return Error{last_os_error_text()};
  }
  return std::string(resolved.get());
}

bool parent_directory(std::string_view canonical, std::string& parent) {
  std::size_t last = canonical.find_last_not_of('/');
  if (last == std::string_view::npos) {
    return false;  // the root
  }
  std::size_t separator = canonical.rfind('/', last);
  if (separator == std::string_view::npos) {
    return false;
  }
  std::size_t end = canonical.find_last_not_of('/', separator);
  parent =
      end == std::string_view::npos ? std::string("/") : std::string(canonical.substr(0, end + 1));
  return true;
}

bool directory_within(std::string_view directory, std::string_view base) {
  std::vector<std::string_view> base_names;
  for_each_component(base, [&](std::string_view name) { base_names.push_back(name); });
  std::size_t matched = 0;
  bool differs = false;
  for_each_component(directory, [&](std::string_view name) {
    if (differs || matched == base_names.size()) {
      return;
    }
    if (name != base_names[matched]) {
      differs = true;
      return;
    }
    ++matched;
  });
  return !differs && matched == base_names.size();
}

}  // namespace orvane::platform
