// The system's own message for an error code, as the operating-system error
// text convention looks it up. Thread-safe.
#pragma once

#include <string>

#include "common/result.h"

namespace orvane::platform {

// The message alone, trailing white space removed; when the lookup fails the
// error holds the convention's fallback text ("OS Error N (...)").
Result<std::string> system_message(int code);

}  // namespace orvane::platform
