#include "common/error_code_text.h"

namespace orvane {

std::string os_error_code_text(std::string_view message, int code) {
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace orvane
