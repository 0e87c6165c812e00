#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

#include "common/error_code_text.h"

namespace orvane::platform {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns the message, which need not be in the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return os_error_code_text(message, code);
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace orvane::platform
