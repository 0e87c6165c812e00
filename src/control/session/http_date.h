// The value of the `date` header every reply carries. Thread-safe: each thread
// keeps its own copy and formats it again once a second.
#pragma once

#include <string_view>

namespace orvane::control {

// The current time in the IMF-fixdate form, e.g. "Tue, 15 Dec 2026 13:05:00 GMT".
std::string_view http_date_now();

}  // namespace orvane::control
