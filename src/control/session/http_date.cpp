#include "control/session/http_date.h"

#include <ctime>

#include "platform/utc_time.h"

namespace orvane::control {

std::string_view http_date_now() {
  thread_local std::time_t cached_second = -1;
  thread_local char text[64];
  thread_local std::size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm parts = platform::utc_time(now);
    // The C locale is never changed, so the day and month names are English.
    length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    cached_second = now;
  }
  return std::string_view(text, length);
}

}  // namespace orvane::control
