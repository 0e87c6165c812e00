#include "platform/win32/core_program.h"

#include <array>

#include "common/ascii.h"

namespace orvane::platform {

bool is_batch_file(std::string_view program) {
  std::size_t end = program.find_last_not_of(". ");
  std::string_view name =
      end == std::string_view::npos ? std::string_view() : program.substr(0, end + 1);
  static constexpr std::array<std::string_view, 2> BATCH_ENDINGS = {".bat", ".cmd"};
  for (std::string_view ending : BATCH_ENDINGS) {
    if (ends_with_ignoring_case(name, ending)) {
      return true;
    }
  }
  return false;
}

}  // namespace orvane::platform
