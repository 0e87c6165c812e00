// Operating-system errors become text here, once; nothing above the platform
// layer sees errno or a system error code.
#pragma once

#include <string>

namespace orvane::platform {

// The system's message for the code followed by " (os error N)", for example
// "No such file or directory (os error 2)".
std::string os_error_text(int code);

// The text of the calling thread's last operating-system error.
std::string last_os_error_text();

}  // namespace orvane::platform
