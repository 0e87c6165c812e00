// The one place where UTF-8 text becomes the UTF-16 that Windows' wide API
// takes, and back. Stateless and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// Nothing when `text` is not valid UTF-8. NUL characters are converted like any
// other; callers that pass the result to the API check for them first.
std::optional<std::wstring> to_wide(std::string_view text);

// Nothing when `text` is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> to_utf8(std::wstring_view text);

}  // namespace orvane::platform
